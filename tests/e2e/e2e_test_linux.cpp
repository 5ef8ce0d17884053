// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain where Linux shows what Wine cannot: a port that another program holds gets no byte,
// a second copy of the program keeps off the port while the first writes, and a board that goes away in
// the middle of a flash, which the test makes by following the simulator's reads in /proc and ending it.
#include "avrdude_run.h"
#include "board_and_window.h"
#include "support/pty.h"

#include <QProcess>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

using namespace temp_tree;

namespace {

using Clock = std::chrono::steady_clock;

// How many bytes a process read in all, from /proc; -1 once it is gone.
long long bytes_read(qint64 pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long count = -1;
    while (io >> name >> count) {
        if (name == "rchar:")
            return count;
    }
    return -1;
}

// Whether the process has ended (a zombie not yet reaped counts as ended).
bool ended(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto state = line.rfind(')');
    return state == std::string::npos || line.substr(state + 2, 1) == "Z";
}

// Takes the board away in the middle of a flash, while the GUI thread is busy in it: once the simulator
// has read this many more bytes from the host, ends it, and when it has ended removes the port's name,
// as the system does with an unplugged board's.
class BoardGoesAway {
public:
    BoardGoesAway(qint64 simulator_pid, const QString &port_name, long long after_bytes)
        : pid(simulator_pid)
        , name(QFile::encodeName(port_name).toStdString())
        , threshold(bytes_read(pid) + after_bytes)
        , worker([this] { run(); }) {}
    ~BoardGoesAway() {
        quit = true;
        worker.join();
    }
    BoardGoesAway(const BoardGoesAway &) = delete;
    BoardGoesAway &operator=(const BoardGoesAway &) = delete;

    bool gone() const { return went; }
    // From the simulator's end to now.
    double seconds_since_gone() const {
        return std::chrono::duration<double>(Clock::now() - gone_at.load()).count();
    }

private:
    void run() {
        const auto give_up = Clock::now() + std::chrono::minutes(2);
        while (!quit && Clock::now() < give_up && bytes_read(pid) < threshold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (quit || bytes_read(pid) < threshold || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
            return;
        const auto stop_by = Clock::now() + std::chrono::seconds(30);
        while (!ended(pid) && Clock::now() < stop_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gone_at = Clock::now();
        ::unlink(name.c_str());
        went = ended(pid);
    }

    const qint64 pid;
    const std::string name;
    const long long threshold;
    std::atomic<bool> quit = false;
    std::atomic<bool> went = false;
    std::atomic<Clock::time_point> gone_at{};
    std::thread worker;
};

// The test program's children of that name (avrdude, for instance), from /proc.
int children_named(const std::string &name) {
    int found = 0;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        std::ifstream children(QFile::encodeName(tasks.next() + QStringLiteral("/children")).toStdString());
        std::string child;
        while (children >> child) {
            std::ifstream comm("/proc/" + child + "/comm");
            std::string command;
            found += std::getline(comm, command) && command == name;
        }
    }
    return found;
}

} // namespace

class EndToEndLinuxTest : public QObject, private BoardAndWindow {
    Q_OBJECT

private slots:
    void initTestCase() { lay_out(); }
    void init() { start(); }
    void cleanup() { stop(); }

    void a_port_held_by_another_program_gets_no_byte();
    void a_port_held_without_a_lock_is_busy_and_flashes_once_let_go();
    void a_second_copy_keeps_off_the_port_while_the_first_writes();
    void a_board_that_goes_away_mid_flash_is_reported_and_a_fresh_one_flashes();
};

void EndToEndLinuxTest::a_port_held_by_another_program_gets_no_byte() {
    {
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), board->port());
        QVERIFY(holder.holds());
        const auto boxes = flash_from(QStringLiteral("Blink"), QStringLiteral("blink_500ms.hex"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("COM Port Busy"));
        QVERIFY(boxes[0].text.startsWith(board->port() + QStringLiteral(" is currently in use.")));
    }
    QVERIFY2(board->stop(), qPrintable(board->error()));
    QCOMPARE(board->host_bytes(), 0);
}

void EndToEndLinuxTest::a_port_held_without_a_lock_is_busy_and_flashes_once_let_go() {
    {
        // Held as avrdude and terminals hold a port: a plain open, no lock, no exclusive mode.
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), board->port(), PortHolder::Lock::none);
        QVERIFY(holder.holds());
        const auto boxes = flash_from(QStringLiteral("Blink"), QStringLiteral("blink_500ms.hex"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("COM Port Busy"));
    }
    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    expect_blink(0, 0.500);
    expect_flash(fixture.library() + QStringLiteral("/Blink/blink_500ms.hex"));
}

void EndToEndLinuxTest::a_second_copy_keeps_off_the_port_while_the_first_writes() {
    const QString image = fixture.library() + QStringLiteral("/Large/blink_200ms_32k.hex");
    const QString witness = fixture.path(QStringLiteral("the second copy started avrdude"));
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(SECOND_COPY_PROGRAM), {board->port(), image, witness});
    while (!second.canReadLine() && second.waitForReadyRead(30000)) {
    }
    QCOMPARE(second.readLine(), QByteArray("ready\n"));

    // Once the first copy's avrdude has written the first 4 KiB, the second copy presses FLASH. Once it
    // has answered, a Qt program, which honours the port's lock, tries the port; not at the same time,
    // since each would then be kept off by the other's lock.
    const long long before = bytes_read(board->process_id());
    QProcess qt_program;
    qt_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool went = false;
    QByteArray answer;
    int first_copys_avrdudes_at_answer = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (went || children_named("avrdude") != 1 || bytes_read(board->process_id()) < before + 4096)
            return;
        went = true;
        second.write("go\n");
    });
    connect(&second, &QProcess::readyReadStandardOutput, this, [&] {
        answer += second.readAllStandardOutput();
        if (answer.endsWith('\n') && first_copys_avrdudes_at_answer < 0) {
            first_copys_avrdudes_at_answer = children_named("avrdude");
            qt_program.start(QStringLiteral(HOLD_PORT_PROGRAM), {board->port()});
        }
    });
    // Where it could hold the port, it lets go at once, so that the first copy's flash can go on.
    connect(&qt_program, &QProcess::readyReadStandardOutput, &qt_program, &QProcess::closeWriteChannel);
    watch.start(5);
    QCOMPARE(flash_manually(image).value(0).title, QStringLiteral("Success"));
    watch.stop();

    QVERIFY(went);
    // Both may have ended while the first copy's flash served events.
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    answer += second.readAllStandardOutput();
    QCOMPARE(answer, QByteArray("box COM Port Busy\n"));
    QVERIFY(!QFileInfo::exists(witness));
    // The second copy answered while the first copy's avrdude was still at work.
    QCOMPARE(first_copys_avrdudes_at_answer, 1);
    QVERIFY(qt_program.state() == QProcess::NotRunning || qt_program.waitForFinished(30000));
    QCOMPARE(qt_program.readAllStandardOutput(), QByteArray());
    QCOMPARE(qt_program.exitCode(), 1);
    expect_flash(image);
}

void EndToEndLinuxTest::a_board_that_goes_away_mid_flash_is_reported_and_a_fresh_one_flashes() {
    // The board's port under a name of its own, as the system names a USB board: the name goes when
    // the board goes and comes back with the next board, whatever pty that one gets.
    const QString port = fixture.path(QStringLiteral("ttyACM0"));
    QVERIFY(QFile::link(board->port(), port));
    WindowSeams seams = fixture.seams();
    seams.list_ports = [port] { return QFileInfo::exists(port) ? QStringList{port} : QStringList{}; };
    window = std::make_unique<Tavrelle>(seams);
    QCOMPARE(parts().com_var.get(), port);
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Large")));
    QCOMPARE(parts().hex_var.get(), QStringLiteral("blink_200ms_32k.hex"));
    const QStringList shown = {parts().com_var.get(), parts().folder_var.get(), parts().hex_var.get(),
                               entries_of(parts().combobox).join(QLatin1Char('|'))};

    // Some 16 KiB into the image's 33 KiB, well before avrdude's verify.
    QList<CaughtBox> boxes;
    double box_after_s = 0;
    {
        const BoardGoesAway away(board->process_id(), port, 16 * 1024);
        boxes = press_flash();
        box_after_s = away.seconds_since_gone();
        QVERIFY2(away.gone(),
                 qPrintable(QStringLiteral("the flash ended before the board went, with %1 box(es), "
                                           "the first \"%2\": %3")
                                .arg(boxes.size())
                                .arg(boxes.value(0).title, boxes.value(0).text)));
    }
    qInfo("the box came %.2f s after the board had gone (grace %lld s, polled every %lld s)", box_after_s,
          static_cast<long long>(PORT_GONE_GRACE.count() / 1000),
          static_cast<long long>(PORT_POLL_INTERVAL.count() / 1000));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("the port ") + port +
                                    QStringLiteral(" went away while avrdude was writing")) &&
                 boxes[0].text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(boxes[0].text));
    QCOMPARE(children_named("avrdude"), 0);
    QCOMPARE(shown, QStringList({parts().com_var.get(), parts().folder_var.get(), parts().hex_var.get(),
                                 entries_of(parts().combobox).join(QLatin1Char('|'))}));

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    QVERIFY(QFile::link(board->port(), port));
    boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    expect_blink(0, 0.200);
    expect_flash(fixture.library() + QStringLiteral("/Large/blink_200ms_32k.hex"));
}

QTEST_MAIN(EndToEndLinuxTest)
#include "e2e_test_linux.moc"
