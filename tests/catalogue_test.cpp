// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue on every platform. What one platform alone shows is in a program of its own beside
// this one (catalogue_test_linux.cpp, catalogue_test_windows.cpp).
#include "catalogue.h"
#include "platform.h"
#include "support/resource_folder.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace temp_tree;

// Checks the catalogue's path fixing and folder listing against real files and folders. The
// listing tests build the library they need under base, then call the functions that start from
// FIRMWARE_DIR(). Those paths stay fixed for the whole process, so the tests share one library
// path and init() clears it between them. The test that changes the working directory puts it back
// at its end.
class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void resource_paths_are_fixed_at_start_up();
    void no_library_offers_no_folders_data();
    void no_library_offers_no_folders();
    void folders_are_the_directories_in_code_point_order();
    void images_are_the_hex_entries_in_listing_order();
    void a_missing_folder_offers_no_images();
    void a_library_that_cannot_be_read_is_reported();

private:
    QString library() const { return base.library(); }

    const ResourceFolder base;
};

// QTest calls this before every test function and every data row, so the file that the "a file"
// row leaves is gone before the next row puts a link at the same path; QFile::link does not
// overwrite.
void CatalogueTest::init() {
    remove(library());
}

void CatalogueTest::resource_paths_are_fixed_at_start_up() {
    const QString root = QDir::currentPath();
    // Reading one path fixes all three if nothing has yet, so this has to come before the change
    // of directory below.
    QCOMPARE(AVRDUDE_EXE(),
             root + QStringLiteral("/avrdude/") + QLatin1String(platform::AVRDUDE_EXECUTABLE_NAME));
    QCOMPARE(AVRDUDE_CONF(), root + QStringLiteral("/avrdude/avrdude.conf"));
    QCOMPARE(FIRMWARE_DIR(), root + QStringLiteral("/firmware"));

    QTemporaryDir elsewhere;
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    // Read back instead of taken from elsewhere, because the system may spell the same directory
    // differently, for instance with a symbolic link resolved.
    const QString moved = QDir::currentPath();
    // The static behind the three paths already exists, so this call moves nothing, while
    // resource_path() asks for the working directory anew and follows the change.
    fix_resource_paths();
    QCOMPARE(resource_path({QStringLiteral("a b"), QStringLiteral("c")}), moved + QStringLiteral("/a b/c"));
    QCOMPARE(resource_path(), moved);
    QCOMPARE(FIRMWARE_DIR(), root + QStringLiteral("/firmware"));
    QCOMPARE(AVRDUDE_EXE(),
             root + QStringLiteral("/avrdude/") + QLatin1String(platform::AVRDUDE_EXECUTABLE_NAME));
    QVERIFY(QDir::setCurrent(root));
}

void CatalogueTest::no_library_offers_no_folders_data() {
    QTest::addColumn<QString>("library_kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file";
    QTest::newRow("a dangling link") << "dangling";
}

void CatalogueTest::no_library_offers_no_folders() {
    QFETCH(QString, library_kind);
    // The "missing" row needs no branch, since init() has already left no library.
    if (library_kind == QLatin1String("file"))
        make_file(library());
    else if (library_kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(base.path(QStringLiteral("nowhere")), library()));
    // Opening fails in each row with an error other than a denied permission, and the path is no
    // directory, so the listing ends empty without a ListingError.
    QCOMPARE(discover_firmware_folders(), QStringList());
    QCOMPARE(discover_hex_files(QStringLiteral("anything")).size(), 0);
}

void CatalogueTest::folders_are_the_directories_in_code_point_order() {
    const QString lib = library();
    const QStringList folders = {QStringLiteral("alpha"),
                                 QStringLiteral("Zeta"),
                                 QStringLiteral("_base"),
                                 QStringLiteral(".hidden"),
                                 QStringLiteral("with space"),
                                 QStringLiteral("été"),
                                 QStringLiteral("\U0001F680 rocket"),
                                 QStringLiteral("\uFF21 wide"),
                                 QStringLiteral("Blink")};
    for (const QString &folder : folders)
        make_dir(lib + QLatin1Char('/') + folder);
    // Neither this nested folder nor the loose file may turn up: the listing stays at one level
    // and takes directories only.
    make_dir(lib + QStringLiteral("/Blink/nested"));
    make_file(lib + QStringLiteral("/loose.hex"));

    // Code point order, as the names' UTF-8 bytes compare; the rocket lies beyond U+FFFF, so
    // UTF-16 order would put it before the wide A.
    const QStringList expected = {
        QStringLiteral(".hidden"), QStringLiteral("Blink"),       QStringLiteral("Zeta"),
        QStringLiteral("_base"),   QStringLiteral("alpha"),       QStringLiteral("with space"),
        QStringLiteral("été"),     QStringLiteral("\uFF21 wide"), QStringLiteral("\U0001F680 rocket")};
    // The first UTF-8 byte settles most places: 2E for the dot, 42 for B, 5A for Z, 5F for the
    // underscore, 61 for a, 77 for w, EF for the wide A, F0 for the rocket.
    QCOMPARE(discover_firmware_folders(), expected);
}

void CatalogueTest::images_are_the_hex_entries_in_listing_order() {
    const QString folder = library() + QStringLiteral("/Mixed Case é");
    make_dir(folder);
    const QStringList offered_names = {QStringLiteral("blink.hex"),      QStringLiteral("LOUD.HEX"),
                                       QStringLiteral("Odd.HeX"),        QStringLiteral(".hex"),
                                       QStringLiteral("with space.hex"), QStringLiteral("ünïcode.hex"),
                                       QStringLiteral("-dash.hex")};
    for (const QString &name : offered_names)
        make_file(folder + QLatin1Char('/') + name);
    // A directory and a dangling link count as images too, because only the name is looked at.
    make_dir(folder + QStringLiteral("/folder.hex"));
    QVERIFY(QFile::link(folder + QStringLiteral("/missing"), folder + QStringLiteral("/dangling.hex")));
    // Near misses: the suffix must include its dot and stand at the very end.
    for (const char *name : {"blink.hex.bak", "hex", "notes.txt", "blinkhex", "x.hexx"})
        make_file(folder + QLatin1Char('/') + QLatin1String(name));
    make_file(folder + QStringLiteral("/folder.hex/deeper.hex"));

    // The order the file system lists the folder in, read without Qt.
    QStringList listing_order;
    // A path made from plain char would be read in the platform's narrow encoding; char8_t marks
    // the bytes as UTF-8.
    const QByteArray folder_utf8 = folder.toUtf8();
    const std::filesystem::path folder_path(std::u8string_view(
        reinterpret_cast<const char8_t *>(folder_utf8.constData()), size_t(folder_utf8.size())));
    for (const auto &entry : std::filesystem::directory_iterator(folder_path)) {
        const QString name = QString::fromStdU16String(entry.path().filename().u16string());
        if (name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
            listing_order.append(name);
    }
    // Checks the reference list itself: seven offered names plus folder.hex and dangling.hex make
    // nine.
    QCOMPARE(listing_order.size(), offered_names.size() + 2);

    const FirmwareMap images = discover_hex_files(QStringLiteral("Mixed Case é"));
    QCOMPARE(images.keys(), listing_order);
    for (const QString &name : listing_order)
        QCOMPARE(images.value(name), std::optional<QString>(folder + QLatin1Char('/') + name));
}

void CatalogueTest::a_missing_folder_offers_no_images() {
    make_dir(library() + QStringLiteral("/empty"));
    make_file(library() + QStringLiteral("/loose.hex"));
    QCOMPARE(discover_hex_files(QStringLiteral("empty")).size(), 0);
    QCOMPARE(discover_hex_files(QStringLiteral("vanished")).size(), 0);
    // A file given as the folder has no entries, even though its own name ends in ".hex".
    QCOMPARE(discover_hex_files(QStringLiteral("loose.hex")).size(), 0);
}

void CatalogueTest::a_library_that_cannot_be_read_is_reported() {
    make_dir(library() + QStringLiteral("/locked"));
    make_file(library() + QStringLiteral("/locked/a.hex"));
    // The library itself stays listable, so only the locked folder inside it can cause the error.
    QFile::setPermissions(library(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadOther | QFile::ExeOther);
    const DeniedListing denied(library() + QStringLiteral("/locked"));
    if (!denied.holds())
        QSKIP("Wine runs this program as root here, which lists a folder whatever its permissions");

    try {
        discover_hex_files(QStringLiteral("locked"));
        QFAIL("an unreadable folder passed for an empty one");
    } catch (const ListingError &failure) {
        QCOMPARE(failure.subject(), library() + QStringLiteral("/locked"));
        // The wording may come from the system, so only its presence is checked.
        QVERIFY(!failure.reason().isEmpty());
    }
    // Listing the library needs the locked folder's name and type, not its contents, so it is
    // still offered.
    QCOMPARE(discover_firmware_folders(), QStringList{QStringLiteral("locked")});
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
