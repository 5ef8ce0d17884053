// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"
#include "board_sim.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QDirIterator>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace temp_tree;

namespace {

#ifndef Q_OS_WIN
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

#endif

} // namespace

// Real avrdude writes through the board's real bootloader into a simulated ATmega2560, driven from
// the real window as a user drives it.
class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void a_library_image_is_written_exactly_and_runs();
    void a_second_flash_replaces_the_first();
    void an_image_avrdude_rejects_fails_and_leaves_the_flash_alone_data();
    void an_image_avrdude_rejects_fails_and_leaves_the_flash_alone();
    void a_port_held_by_another_program_gets_no_byte();
    void a_port_held_without_a_lock_is_busy_and_flashes_once_let_go();
    void a_second_copy_keeps_off_the_port_while_the_first_writes();
    void a_manual_choice_with_an_awkward_path_lands_intact();
    void a_board_that_goes_away_mid_flash_is_reported_and_a_fresh_one_flashes();

private:
    QList<CaughtBox> flash_from(const QString &folder, const QString &image);
    QList<CaughtBox> flash_manually(const QString &path);
    QList<CaughtBox> press_flash();
    // The board's flash against what this image leaves there.
    void expect_flash(const QString &image);
    // The application's blink, measured over the edges that come after `from`.
    void expect_blink(qsizetype from, double half_period_s);

    WindowFixture fixture;
    BoxCatcher catcher;
    std::unique_ptr<BoardSim> board;
    std::unique_ptr<Tavrelle> window;
    WindowProbe parts() const { return WindowProbe(*window); }
};

void EndToEndTest::initTestCase() {
    QVERIFY2(fixture.use_system_avrdude(), "avrdude is not installed");

    const QDir samples(QStringLiteral(SAMPLES_DIR));
    QDirIterator images(samples.path(), {QStringLiteral("*.hex")}, QDir::Files, QDirIterator::Subdirectories);
    while (images.hasNext()) {
        const QString image = images.next();
        const QString copy = fixture.library() + QLatin1Char('/') + samples.relativeFilePath(image);
        make_dir(QFileInfo(copy).path());
        QVERIFY(QFile::copy(image, copy));
    }
}

void EndToEndTest::init() {
    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    window = fixture.open_window();
    // The serial library lists no pseudo-terminal, so the board's port goes into the port box directly.
    parts().combobox->set_shown_text(board->port());
    catcher.take();
}

void EndToEndTest::cleanup() {
    window.reset();
    board.reset();
}

QList<CaughtBox> EndToEndTest::press_flash() {
    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    return catcher.take();
}

QList<CaughtBox> EndToEndTest::flash_from(const QString &folder, const QString &image) {
    if (!pick(parts().folder_combo, folder) || !pick(parts().hex_combo, image))
        qFatal("cannot pick %s/%s", qPrintable(folder), qPrintable(image));
    return press_flash();
}

QList<CaughtBox> EndToEndTest::flash_manually(const QString &path) {
    fixture.dialog_answer = path;
    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
    return press_flash();
}

void EndToEndTest::expect_flash(const QString &image) {
    QVERIFY2(board->stop(), qPrintable(board->error()));
    QString error;
    const QByteArray expected = expected_flash(image, &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(board->flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void EndToEndTest::expect_blink(qsizetype from, double half_period_s) {
    QVERIFY2(board->wait_for_edges(from + 7), qPrintable(board->diagnostics()));
    const double measured = median_half_period(board->pb7_edges().mid(from));
    QVERIFY2(qAbs(measured - half_period_s) <= 0.05 * half_period_s,
             qPrintable(QStringLiteral("half-period %1 s, expected %2 s").arg(measured).arg(half_period_s)));
}

void EndToEndTest::a_library_image_is_written_exactly_and_runs() {
    const auto boxes = flash_from(QStringLiteral("Blink Fast"), QStringLiteral("blink_50ms.hex"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(boxes[0].text, QStringLiteral("Flashing completed successfully"));
    expect_blink(0, 0.050);
    expect_flash(fixture.library() + QStringLiteral("/Blink Fast/blink_50ms.hex"));
}

void EndToEndTest::a_second_flash_replaces_the_first() {
    QCOMPARE(flash_from(QStringLiteral("Blink"), QStringLiteral("blink_250ms.hex")).value(0).title,
             QStringLiteral("Success"));
    expect_blink(0, 0.250);

    QCOMPARE(flash_from(QStringLiteral("Blink Fast"), QStringLiteral("blink_100ms.hex")).value(0).title,
             QStringLiteral("Success"));
    // Counted once the flash is over: until avrdude resets the board, the first image goes on blinking,
    // for longer the slower avrdude starts (under Wine, on a loaded machine), and its edges would mix
    // with the new image's.
    const qsizetype after_second = board->pb7_edges().size();
    expect_blink(after_second, 0.100);
    expect_flash(fixture.library() + QStringLiteral("/Blink Fast/blink_100ms.hex"));
}

void EndToEndTest::an_image_avrdude_rejects_fails_and_leaves_the_flash_alone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not Intel HEX") << QByteArray("this is not an Intel HEX file\n");
    QTest::newRow("a broken checksum")
        << QByteArray(":100000000C9472000C947E000C947E000C947E0000\n:00000001FF\n");
    // An extended linear address of 0x0004 puts the data at 256 KiB, just past the flash.
    QTest::newRow("beyond the flash") << QByteArray(":020000040004F6\n:04000000FFCFFFCF60\n:00000001FF\n");
}

void EndToEndTest::an_image_avrdude_rejects_fails_and_leaves_the_flash_alone() {
    QFETCH(QByteArray, content);
    const QString image = fixture.path(QStringLiteral("rejected.hex"));
    make_file(image, content);

    const auto boxes = flash_manually(image);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("non-zero exit status")), qPrintable(boxes[0].text));

    const QString nothing = fixture.path(QStringLiteral("nothing.hex"));
    make_file(nothing, ":00000001FF\n");
    expect_flash(nothing);
}

void EndToEndTest::a_port_held_by_another_program_gets_no_byte() {
#ifdef Q_OS_WIN
    QSKIP("Wine does not lock COM ports: a second open of a held port succeeds");
#else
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
#endif
}

void EndToEndTest::a_port_held_without_a_lock_is_busy_and_flashes_once_let_go() {
#ifdef Q_OS_WIN
    QSKIP("Wine does not lock COM ports: a second open of a held port succeeds");
#else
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
#endif
}

void EndToEndTest::a_second_copy_keeps_off_the_port_while_the_first_writes() {
#ifdef Q_OS_WIN
    QSKIP("Wine does not lock COM ports, and the test follows the simulator's reads in /proc");
#else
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
#endif
}

void EndToEndTest::a_manual_choice_with_an_awkward_path_lands_intact() {
    const QString image = fixture.path(QStringLiteral("my firmware/Ünïcode blink — 500 ms.hex"));
    make_dir(QFileInfo(image).path());
    QVERIFY(QFile::copy(fixture.library() + QStringLiteral("/Blink/blink_500ms.hex"), image));

    const auto boxes = flash_manually(image);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(parts().folder_var.get(), QStringLiteral("(Manual Selection)"));
    expect_blink(0, 0.500);
    expect_flash(image);
}

void EndToEndTest::a_board_that_goes_away_mid_flash_is_reported_and_a_fresh_one_flashes() {
#ifdef Q_OS_WIN
    QSKIP("It follows the simulator's reads in /proc and ends it, which a Windows program under Wine cannot");
#else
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
                               parts().combobox->entries().join(QLatin1Char('|'))};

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
                                 parts().combobox->entries().join(QLatin1Char('|'))}));

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    QVERIFY(QFile::link(board->port(), port));
    boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    expect_blink(0, 0.200);
    expect_flash(fixture.library() + QStringLiteral("/Large/blink_200ms_32k.hex"));
#endif
}

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
