// SPDX-License-Identifier: GPL-3.0-or-later
// An Arduino Mega 2560 behind a pseudo-terminal: simavr runs an ATmega2560 at 16 MHz with the board's
// stk500v2 bootloader, so avrdude talks to it exactly as it talks to the real board.

#include <avr_flash.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_hex.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The Mega's fuses select a 4096-word boot section with BOOTRST, so reset starts here.
constexpr uint32_t kBootBase = 0x3E000;
constexpr uint32_t kFrequency = 16000000;
constexpr int64_t kNsPerCycleTimes2 = 125; // 62.5 ns per cycle at 16 MHz

// Well under one byte time at 115200 baud (1389 cycles), so the host's bytes reach the UART without gaps
// and a client opening the port is noticed within about a millisecond of real time.
constexpr avr_cycle_count_t kServiceInterval = 1000;

// How far the core may run ahead of the wall clock before it waits, and how far behind it may fall (a
// halted core, a loaded machine) before it gives up catching up rather than running unpaced in a burst.
constexpr int64_t kMaxAheadNs = 1000000;
constexpr int64_t kMaxBehindNs = 20000000;

// UCSR0B in data space and its RXEN0 bit (ATmega2560 datasheet, USART0).
constexpr uint16_t kUcsr0b = 0xC1;
constexpr uint8_t kRxen0 = 1 << 4;

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// simavr's default logger sends everything above errors to stdout, which must carry only the port path.
void logToStderr(avr_t *avr, const int level, const char *format, va_list ap) {
    if (!avr || avr->log >= level) {
        std::vfprintf(stderr, format, ap);
    }
}

// The core's own sleep callback usleeps for every idle stretch on top of the time the host already spent;
// pacing keeps the core in step with the wall clock by itself.
void noSleep(avr_t *, avr_cycle_count_t) {}

struct Board {
    avr_t *avr = nullptr;
    int master = -1;
    bool baudCheck = false;
    std::FILE *pb7Log = nullptr;

    avr_irq_t *uartInput = nullptr;
    bool clientPresent = false;
    bool resetPending = false;
    bool xoff = false;
    std::deque<uint8_t> fromHost;
    std::vector<uint8_t> toHost;
    // Every byte a client ever sent, so a test can tell that nothing reached the board.
    unsigned long long hostBytes = 0;

    uint32_t pb7 = 0;
    // avr_reset() may restart avr->cycle; this keeps board time monotonic across resets.
    avr_cycle_count_t cycleBase = 0;
    avr_cycle_count_t paceCycles = 0;
    int64_t paceNs = 0;

    avr_cycle_count_t cycles() const { return cycleBase + avr->cycle; }
};

bool clientAt115200(int master) {
    termios tio{};
    return tcgetattr(master, &tio) == 0 && cfgetispeed(&tio) == B115200 && cfgetospeed(&tio) == B115200;
}

void readHost(Board &b) {
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(b.master, buf, sizeof buf)) > 0) {
        b.hostBytes += static_cast<unsigned long long>(n);
        // A board listening at 115200 baud hears only framing noise from another rate; dropping the
        // bytes makes avrdude fail the same way, by timing out.
        if (b.baudCheck && !clientAt115200(b.master)) {
            continue;
        }
        b.fromHost.insert(b.fromHost.end(), buf, buf + n);
    }
}

void writeHost(Board &b) {
    while (!b.toHost.empty()) {
        ssize_t n = write(b.master, b.toHost.data(), b.toHost.size());
        if (n <= 0) {
            return;
        }
        b.toHost.erase(b.toHost.begin(), b.toHost.begin() + n);
    }
}

void feedUart(Board &b) {
    // Bytes the UART receives while its receiver is off are lost on the real chip; holding them until the
    // bootloader enables it covers the few microseconds between reset and its UART set-up.
    if (b.resetPending || !(b.avr->data[kUcsr0b] & kRxen0)) {
        return;
    }
    while (!b.xoff && !b.fromHost.empty()) {
        uint8_t c = b.fromHost.front();
        b.fromHost.pop_front();
        avr_raise_irq(b.uartInput, c);
    }
}

// A pty master reports POLLHUP while no process has the slave open, so the end of POLLHUP is the moment a
// client opened the port: the real board's DTR-driven auto-reset happens then.
void servicePort(Board &b) {
    pollfd p{b.master, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) {
        return;
    }
    if (p.revents & POLLHUP) {
        if (b.clientPresent) {
            b.clientPresent = false;
            b.fromHost.clear();
            b.toHost.clear();
        }
        return;
    }
    if (!b.clientPresent) {
        b.clientPresent = true;
        b.resetPending = true;
    }
    if (p.revents & POLLIN) {
        readHost(b);
    }
    writeHost(b);
    feedUart(b);
}

void pace(Board &b) {
    int64_t simNs = int64_t(b.cycles() - b.paceCycles) * kNsPerCycleTimes2 / 2;
    int64_t realNs = nowNs() - b.paceNs;
    if (simNs - realNs > kMaxAheadNs) {
        int64_t until = b.paceNs + simNs;
        timespec ts{time_t(until / 1000000000), long(until % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    } else if (realNs - simNs > kMaxBehindNs) {
        b.paceCycles = b.cycles();
        b.paceNs = nowNs();
    }
}

avr_cycle_count_t onServiceTimer(avr_t *, avr_cycle_count_t when, void *param) {
    Board &b = *static_cast<Board *>(param);
    servicePort(b);
    pace(b);
    return when + kServiceInterval;
}

void onUartOutput(avr_irq_t *, uint32_t value, void *param) {
    Board &b = *static_cast<Board *>(param);
    if (b.clientPresent) {
        b.toHost.push_back(uint8_t(value));
    }
}

void onXon(avr_irq_t *, uint32_t, void *param) {
    static_cast<Board *>(param)->xoff = false;
}
void onXoff(avr_irq_t *, uint32_t, void *param) {
    static_cast<Board *>(param)->xoff = true;
}

void onPb7(avr_irq_t *, uint32_t value, void *param) {
    Board &b = *static_cast<Board *>(param);
    uint32_t level = value & 1;
    if (level == b.pb7) {
        return;
    }
    b.pb7 = level;
    // The bootloader blinks the same LED while it waits; only the application's toggles are of interest.
    if (b.pb7Log && b.avr->pc < kBootBase) {
        std::fprintf(b.pb7Log, "%llu %u\n", static_cast<unsigned long long>(b.cycles()), level);
    }
}

// simavr's page write copies the page buffer over the flash, but programming the chip's flash can only
// clear bits: a page written without an erase first holds the old data AND the new. The bootloader erases
// by a counter of its own rather than the page it writes (README, "Pages the bootloader does not erase"),
// so over older data such a page is what a real board ends up with and what avrdude's verify sees.
int (*g_simavrFlashIoctl)(avr_io_t *, uint32_t, void *) = nullptr;

int flashIoctl(avr_io_t *io, uint32_t ctl, void *param) {
    auto *flash = reinterpret_cast<avr_flash_t *>(io);
    avr_t *avr = io->avr;
    uint32_t z = avr->data[R_ZL] | uint32_t(avr->data[R_ZH]) << 8 | uint32_t(avr->data[avr->rampz]) << 16;
    uint32_t page = z & ~uint32_t(flash->spm_pagesize - 1);
    bool pageWrite = ctl == AVR_IOCTL_FLASH_SPM && avr_regbit_get(avr, flash->selfprgen) &&
                     !avr_regbit_get(avr, flash->pgers) && avr_regbit_get(avr, flash->pgwrt) &&
                     page + flash->spm_pagesize <= avr->flashend + 1;
    if (!pageWrite) {
        return g_simavrFlashIoctl(io, ctl, param);
    }
    std::vector<uint8_t> before(avr->flash + page, avr->flash + page + flash->spm_pagesize);
    int result = g_simavrFlashIoctl(io, ctl, param);
    for (size_t i = 0; i < before.size(); ++i) {
        avr->flash[page + i] &= before[i];
    }
    return result;
}

bool programFlashLikeTheChip(avr_t *avr) {
    for (avr_io_t *io = avr->io_port; io; io = io->next) {
        if (std::string_view(io->kind) == "flash" && io->ioctl) {
            g_simavrFlashIoctl = io->ioctl;
            io->ioctl = flashIoctl;
            return true;
        }
    }
    return false;
}

// avr_reset() drops every cycle timer, the service timer included.
void resetCore(Board &b) {
    b.resetPending = false;
    b.cycleBase += b.avr->cycle;
    avr_reset(b.avr);
    b.cycleBase -= b.avr->cycle;
    b.xoff = false;
    b.toHost.clear();
    avr_cycle_timer_register(b.avr, kServiceInterval, onServiceTimer, &b);
}

bool configureUart(avr_t *avr) {
    uint32_t flags = 0;
    if (avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags) != 0) {
        return false;
    }
    // POLL_SLEEP usleeps on every poll of UCSR0A: the bootloader polls constantly, and the core would crawl
    // far below 16 MHz until avrdude's receive timeout fires mid-upload. STDIO would echo the bootloader's
    // replies as text.
    flags &= ~uint32_t(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    return avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags) == 0;
}

bool loadBootloader(avr_t *avr, const char *path) {
    uint32_t size = 0;
    uint32_t base = 0;
    uint8_t *data = read_ihex_file(path, &size, &base);
    if (!data) {
        return false;
    }
    bool fits = base + size <= avr->flashend + 1;
    if (fits) {
        std::memcpy(avr->flash + base, data, size);
    }
    std::free(data);
    return fits;
}

int openPort(std::string &slavePath) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        return -1;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
    // Holding the slave open ourselves would hide every client's open and close from the master.
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    slavePath = name;
    return master;
}

bool writeFlash(const avr_t *avr, const char *path) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f) {
        return false;
    }
    size_t size = size_t(avr->flashend) + 1;
    bool ok = std::fwrite(avr->flash, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

int usage() {
    std::fprintf(stderr, "usage: board-sim [--bootloader HEX] [--pb7-log FILE] [--baud-check] FLASH_DUMP\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    const char *bootloader = BOOTLOADER_HEX;
    const char *pb7LogPath = nullptr;
    const char *dumpPath = nullptr;
    bool baudCheck = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--bootloader" && i + 1 < argc) {
            bootloader = argv[++i];
        } else if (arg == "--pb7-log" && i + 1 < argc) {
            pb7LogPath = argv[++i];
        } else if (arg == "--baud-check") {
            baudCheck = true;
        } else if (!arg.starts_with("-") && !dumpPath) {
            dumpPath = argv[i];
        } else {
            return usage();
        }
    }
    if (!dumpPath) {
        return usage();
    }

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    avr_global_logger_set(logToStderr);
    Board b;
    b.baudCheck = baudCheck;
    b.avr = avr_make_mcu_by_name("atmega2560");
    if (!b.avr) {
        return 1;
    }
    avr_init(b.avr);
    b.avr->frequency = kFrequency;
    b.avr->sleep = noSleep;
    if (!loadBootloader(b.avr, bootloader)) {
        std::fprintf(stderr, "board-sim: cannot load bootloader %s\n", bootloader);
        return 1;
    }
    b.avr->reset_pc = kBootBase;
    b.avr->pc = kBootBase;
    b.avr->codeend = b.avr->flashend;
    if (!programFlashLikeTheChip(b.avr)) {
        std::fprintf(stderr, "board-sim: no self-programming module in simavr's ATmega2560\n");
        return 1;
    }
    if (!configureUart(b.avr)) {
        std::fprintf(stderr, "board-sim: cannot configure UART0\n");
        return 1;
    }

    if (pb7LogPath) {
        b.pb7Log = std::string_view(pb7LogPath) == "-" ? stdout : std::fopen(pb7LogPath, "w");
        if (!b.pb7Log) {
            std::fprintf(stderr, "board-sim: cannot write %s: %s\n", pb7LogPath, std::strerror(errno));
            return 1;
        }
        // Line-buffered so that a test can follow the edges while the board runs.
        std::setvbuf(b.pb7Log, nullptr, _IOLBF, 0);
    }

    b.uartInput = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartOutput,
                            &b);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), onXon, &b);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), onXoff, &b);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN7), onPb7, &b);

    std::string slavePath;
    b.master = openPort(slavePath);
    if (b.master < 0) {
        std::fprintf(stderr, "board-sim: openpty: %s\n", std::strerror(errno));
        return 1;
    }

    b.paceNs = nowNs();
    avr_cycle_timer_register(b.avr, kServiceInterval, onServiceTimer, &b);
    // The core has not run yet, so this line comes before any PB7 edge sent to stdout.
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    while (!g_stop) {
        if (b.resetPending) {
            resetCore(b);
        }
        int state = avr_run(b.avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            // A halted core runs no cycle timers, but a client opening the port must still reset it.
            servicePort(b);
            timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }

    if (b.pb7Log && b.pb7Log != stdout) {
        std::fclose(b.pb7Log);
    }
    if (!writeFlash(b.avr, dumpPath)) {
        std::fprintf(stderr, "board-sim: cannot write %s: %s\n", dumpPath, std::strerror(errno));
        return 1;
    }
    std::printf("host-bytes %llu\n", b.hostBytes);
    return 0;
}
