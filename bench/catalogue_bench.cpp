// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue and the window's folder pick over libraries of 100, 1,000 and 10,000 entries, each
// against a plain readdir and stat loop over the same folder, the floor for any listing. Writes a
// Markdown section. Usage: catalogue_bench REPETITIONS

#include "catalogue.h"
#include "figures.h"
#include "serial_ports.h"
#include "tavrelle.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Builds throwaway folders of each size, times the program's listings beside two hand-written
// loops, and prints the medians as tables. read_folder() walks the entries for both floors,
// floor_folders() and floor_images() shape them into comparable results, measure() times the
// sides, and a Row carries each outcome to the printing. main() enters its temporary folder before
// it resolves the library's path, and pushes three rows per size in this order, because the growth
// table finds them by index. Sizes step by ten, so linear growth reads as 10x.
constexpr int SIZES[] = {100, 1000, 10000};

// A steady clock never jumps when the system time is set, so a clock correction during a run
// cannot distort a figure.
double elapsed_ms(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Every entry of the folder but "." and "..", with its stat() (links followed) in hand, or null
// where stat() failed. With settle_by_type, stat() is skipped where readdir's entry type already
// tells a directory (or a file) from the rest.
template <typename Visit> void read_folder(const std::string &folder, bool settle_by_type, Visit visit) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        std::abort();
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Only the exact names "." and ".." are skipped: ".hex" and "..a" still count as entries,
        // since their next character is not the terminator.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const std::string path = folder + '/' + name;
        struct stat info {};
        // A link's own type says nothing of its target, and some file systems report no type at
        // all, so both still go through stat().
        if (settle_by_type && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
            // Every other type is passed as a regular file, which is enough here: the one visitor
            // that reads the mode only asks whether it is a directory. The remaining fields stay
            // zero.
            info.st_mode = entry->d_type == DT_DIR ? S_IFDIR : S_IFREG;
            visit(std::string(name), path, &info);
            continue;
        }
        // A dangling link fails here and arrives as null: floor_folders() drops it, while
        // floor_images(), which goes by name alone, would keep it.
        const bool known = stat(path.c_str(), &info) == 0;
        visit(std::string(name), path, known ? &info : nullptr);
    }
    closedir(dir);
}

// What discover_firmware_folders gives, the plain way: the directories, in byte order.
std::vector<std::string> floor_folders(const std::string &library, bool settle_by_type) {
    std::vector<std::string> names;
    read_folder(library, settle_by_type, [&](std::string name, const std::string &, const struct stat *info) {
        if (info && S_ISDIR(info->st_mode))
            names.push_back(std::move(name));
    });
    // std::string compares as unsigned bytes, whatever the locale, so "Zeta" sorts before "alpha".
    std::sort(names.begin(), names.end());
    return names;
}

// What discover_hex_files gives, the plain way: name and path of every ".hex" entry.
std::vector<std::pair<std::string, std::string>> floor_images(const std::string &folder,
                                                              bool settle_by_type) {
    std::vector<std::pair<std::string, std::string>> images;
    read_folder(folder, settle_by_type, [&](std::string name, const std::string &path, const struct stat *) {
        // The length test comes first, so that the pointer never starts before the name. Case is
        // ignored: "A.HEX" matches, and so does a bare ".hex".
        if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".hex") == 0)
            images.emplace_back(std::move(name), path);
    });
    return images;
}

// The ratios are medians of per-round ratios, not quotients of the median times. Floors of 1, 2
// and 4 ms against 3, 2 and 4 ms give medians of 2 and 3 ms, yet the rounds' ratios 3, 1 and 1
// have the median 1.
struct Row {
    std::string what;
    int entries;
    double floor_ms;
    double typed_floor_ms;
    double product_ms;
    double ratio;
    double typed_ratio;
};

// Runs the three sides in turn, rotating their order, and keeps the medians and the median ratios.
Row measure(const std::string &what, int entries, int repetitions,
            const std::function<size_t(bool settle_by_type)> &floor_side,
            const std::function<size_t()> &product_side) {
    // Index 0 is the floor that calls stat() throughout, 1 the floor that trusts entry types, 2
    // the program's side.
    std::vector<double> times[3];
    std::vector<double> ratios, typed_ratios;
    for (int i = -2; i < repetitions; ++i) {
        double took[3] = {};
        size_t found[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            // Adding 3 keeps the remainder from going negative in the warm-up rounds: round -2
            // starts with side 1, round 0 with side 0, round 1 with side 1. No side always profits
            // from running after another.
            const int side = (turn + i + 3) % 3;
            took[side] =
                elapsed_ms([&] { found[side] = side == 2 ? product_side() : floor_side(side == 1); });
        }
        // Sides that found different numbers of entries did different work, so their times would
        // not be comparable. Only counts are checked, in the warm-up rounds too.
        if (found[0] != found[2] || found[1] != found[2]) {
            std::fprintf(stderr, "catalogue_bench: %s found %zu entries, the floors %zu and %zu\n",
                         what.c_str(), found[2], found[0], found[1]);
            std::exit(1);
        }
        // The first two rounds only warm the caches.
        if (i < 0)
            continue;
        for (int side = 0; side < 3; ++side)
            times[side].push_back(took[side]);
        // Dividing within one round lets a passing slowdown of the machine weigh on both figures.
        ratios.push_back(took[2] / took[0]);
        typed_ratios.push_back(took[2] / took[1]);
    }
    return {what,
            entries,
            median(times[0]),
            median(times[1]),
            median(times[2]),
            median(ratios),
            median(typed_ratios)};
}

void make_file(const QString &path) {
    QFile file(path);
    // The content is one end-of-file record of Intel HEX: 11 characters and the newline make the
    // 12 bytes expected.
    if (!file.open(QIODevice::WriteOnly) || file.write(":00000001FF\n") != 12)
        std::abort();
}

} // namespace

int main(int argc, char *argv[]) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 21;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The window takes its library from the working directory, as the program does.
    QTemporaryDir base;
    if (!base.isValid() || !QDir::setCurrent(base.path()))
        std::abort();
    fix_resource_paths();
    const QString library = FIRMWARE_DIR();
    for (const int size : SIZES) {
        const QString folders = base.filePath(QStringLiteral("folders_%1").arg(size));
        const QString images = library + QStringLiteral("/images_%1").arg(size);
        QDir().mkpath(images);
        for (int i = 0; i < size; ++i) {
            QDir().mkpath(folders + QStringLiteral("/board firmware %1").arg(i, 5, 10, QLatin1Char('0')));
            make_file(images + QStringLiteral("/build %1 of the sketch.hex").arg(i, 5, 10, QLatin1Char('0')));
        }
    }

    Tavrelle window(
        {[] { return QStringList{QStringLiteral("/dev/ttyACM0")}; }, [](QWidget *) { return QString(); }});
    const WindowProbe parts(window);
    window.show();
    QCoreApplication::processEvents();

    std::vector<Row> rows;
    for (const int size : SIZES) {
        const QString folders = base.filePath(QStringLiteral("folders_%1").arg(size));
        const QString images_name = QStringLiteral("images_%1").arg(size);
        const std::string folders_path = QFile::encodeName(folders).toStdString();
        const std::string images_path =
            QFile::encodeName(library + QLatin1Char('/') + images_name).toStdString();

        rows.push_back(measure(
            "discover_firmware_folders", size, repetitions,
            [&](bool typed) { return floor_folders(folders_path, typed).size(); },
            [&] { return static_cast<size_t>(discover_firmware_folders_in(folders).size()); }));
        rows.push_back(measure(
            "discover_hex_files", size, repetitions,
            [&](bool typed) { return floor_images(images_path, typed).size(); },
            [&] { return static_cast<size_t>(discover_hex_files(images_name).size()); }));
        rows.push_back(measure(
            "window folder pick", size, repetitions,
            [&](bool typed) { return floor_images(images_path, typed).size(); },
            [&] {
                parts.folder_combo->set_shown_text(images_name);
                window.on_folder_change();
                // The pick is done for the user once the window shows it.
                QCoreApplication::processEvents();
                return static_cast<size_t>(parts.hex_combo->count());
            }));
    }

    std::vector<double> port_listings;
    qsizetype ports = 0;
    for (int i = 0; i < repetitions; ++i)
        port_listings.push_back(elapsed_ms([&] { ports = list_serial_ports().size(); }));
    std::printf("## Serial port listing\n\n");
    std::printf("list_serial_ports(), which the window calls while it is built, takes %s ms (median of %d; "
                "%lld ports on this machine): part of the start-up's window construction above.\n\n",
                number(median(port_listings), 1).c_str(), repetitions, static_cast<long long>(ports));

    std::printf("## Catalogue at scale\n\n");
    std::printf(
        "Each figure lists one folder holding N entries (folders for discover_firmware_folders, "
        "\".hex\" files for the others) and builds the same result as the plain C++ floors: names "
        "in byte order for folders; name and path of every \".hex\" entry for images. The floor is "
        "a loop of readdir() and stat() over the folder; the second, lower floor calls stat() only "
        "where readdir()'s entry type does not already tell (links), as the catalogue's own listing does. "
        "\"window folder pick\" is on_folder_change() on a real, shown window (offscreen), until "
        "the window has repainted, so it includes filling the drop-down. Warm page cache; %d "
        "repetitions after 2 unmeasured ones, the sides rotating in order; each ratio is the "
        "median of the per-repetition ratios. Goal: within 1.5x of the readdir+stat floor.\n\n",
        repetitions);
    std::printf("| what | entries | readdir+stat floor | readdir+d_type floor | Tavrelle | ratio | goal 1.5x "
                "| ratio to d_type floor |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: | --- | ---: |\n");
    for (const Row &row : rows)
        std::printf("| %s | %d | %s ms | %s ms | %s ms | %sx | %s | %sx |\n", row.what.c_str(), row.entries,
                    number(row.floor_ms, 3).c_str(), number(row.typed_floor_ms, 3).c_str(),
                    number(row.product_ms, 3).c_str(), number(row.ratio, 2).c_str(), verdict(row.ratio, 1.5),
                    number(row.typed_ratio, 2).c_str());

    std::printf(
        "\nGrowth of the median time with the number of entries (linear growth is 10x per step):\n\n");
    std::printf("| what | floor 100 -> 1,000 | floor 1,000 -> 10,000 | Tavrelle 100 -> 1,000 "
                "| Tavrelle 1,000 -> 10,000 |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: |\n");
    for (size_t i = 0; i < 3; ++i) {
        const Row &small = rows[i];
        const Row &middle = rows[i + 3];
        const Row &large = rows[i + 6];
        std::printf("| %s | %sx | %sx | %sx | %sx |\n", small.what.c_str(),
                    number(middle.floor_ms / small.floor_ms, 1).c_str(),
                    number(large.floor_ms / middle.floor_ms, 1).c_str(),
                    number(middle.product_ms / small.product_ms, 1).c_str(),
                    number(large.product_ms / middle.product_ms, 1).c_str());
    }
    std::printf("\n");
    return 0;
}
