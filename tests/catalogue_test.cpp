// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"
#include "platform.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace temp_tree;

class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void resource_paths_are_fixed_at_start_up();
    void no_library_offers_no_folders_data();
    void no_library_offers_no_folders();
    void folders_are_the_directories_in_code_point_order();
    void images_are_the_hex_entries_in_listing_order();
    void a_missing_folder_offers_no_images();
    void a_library_that_cannot_be_read_is_reported();
    void a_library_that_cannot_be_entered_is_reported();

private:
    QString library() const { return base.filePath(QStringLiteral("firmware")); }

    QString working_folder;
    QTemporaryDir base;
};

void CatalogueTest::initTestCase() {
    QVERIFY(base.isValid());
    QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFile::ReadOther | QFile::ExeOther);
    working_folder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base.path()));
    fix_resource_paths();
}

// Windows refuses to remove a folder that is a process's working folder.
void CatalogueTest::cleanupTestCase() {
    QVERIFY(QDir::setCurrent(working_folder));
}

void CatalogueTest::init() {
    remove(library());
}

void CatalogueTest::resource_paths_are_fixed_at_start_up() {
    const QString root = QDir::currentPath();
    QCOMPARE(AVRDUDE_EXE(),
             root + QStringLiteral("/avrdude/") + QLatin1String(platform::AVRDUDE_EXECUTABLE_NAME));
    QCOMPARE(AVRDUDE_CONF(), root + QStringLiteral("/avrdude/avrdude.conf"));
    QCOMPARE(FIRMWARE_DIR(), root + QStringLiteral("/firmware"));

    QTemporaryDir elsewhere;
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const QString moved = QDir::currentPath();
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
    if (library_kind == QLatin1String("file"))
        make_file(library());
    else if (library_kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(base.filePath(QStringLiteral("nowhere")), library()));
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
    make_dir(lib + QStringLiteral("/Blink/nested"));
    make_file(lib + QStringLiteral("/loose.hex"));
#ifdef Q_OS_WIN
    // Windows hides a folder by its attribute, whatever its name.
    const QString hidden = lib + QStringLiteral("/hidden by attribute");
    make_dir(hidden);
    QVERIFY(SetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(hidden).utf16()),
                               FILE_ATTRIBUTE_HIDDEN));
    QVERIFY(QFileInfo(hidden).isHidden());
    const QString linked_or_hidden = QStringLiteral("hidden by attribute");
#else
    make_dir(base.filePath(QStringLiteral("outside")));
    QVERIFY(QFile::link(base.filePath(QStringLiteral("outside")), lib + QStringLiteral("/linked")));
    QVERIFY(QFile::link(base.filePath(QStringLiteral("gone")), lib + QStringLiteral("/dangling")));
    QVERIFY(QFile::link(lib + QStringLiteral("/loose.hex"), lib + QStringLiteral("/file link")));
    const QString linked_or_hidden = QStringLiteral("linked");
#endif

    // Code point order, as the names' UTF-8 bytes compare; the rocket lies beyond U+FFFF, so
    // UTF-16 order would put it before the wide A.
    const QStringList expected = {QStringLiteral(".hidden"),     QStringLiteral("Blink"),
                                  QStringLiteral("Zeta"),        QStringLiteral("_base"),
                                  QStringLiteral("alpha"),       linked_or_hidden,
                                  QStringLiteral("with space"),  QStringLiteral("été"),
                                  QStringLiteral("\uFF21 wide"), QStringLiteral("\U0001F680 rocket")};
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
    make_dir(folder + QStringLiteral("/folder.hex"));
    QVERIFY(QFile::link(folder + QStringLiteral("/missing"), folder + QStringLiteral("/dangling.hex")));
    for (const char *name : {"blink.hex.bak", "hex", "notes.txt", "blinkhex", "x.hexx"})
        make_file(folder + QLatin1Char('/') + QLatin1String(name));
    make_file(folder + QStringLiteral("/folder.hex/deeper.hex"));

    // The order the file system lists the folder in, read without Qt.
    QStringList listing_order;
    const QByteArray folder_utf8 = folder.toUtf8();
    const std::filesystem::path folder_path(std::u8string_view(
        reinterpret_cast<const char8_t *>(folder_utf8.constData()), size_t(folder_utf8.size())));
    for (const auto &entry : std::filesystem::directory_iterator(folder_path)) {
        const QString name = QString::fromStdU16String(entry.path().filename().u16string());
        if (name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
            listing_order.append(name);
    }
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
    QCOMPARE(discover_hex_files(QStringLiteral("loose.hex")).size(), 0);
}

void CatalogueTest::a_library_that_cannot_be_read_is_reported() {
    make_dir(library() + QStringLiteral("/locked"));
    make_file(library() + QStringLiteral("/locked/a.hex"));
#ifdef Q_OS_WIN
    const DeniedListing denied(library() + QStringLiteral("/locked"));
    if (!denied.holds())
        QSKIP("Wine runs this program as root here, which lists a folder whatever its permissions");
#else
    QFile::setPermissions(library(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(library() + QStringLiteral("/locked"), QFileDevice::Permissions());
    const OrdinaryUser ordinary;
#endif

    try {
        discover_hex_files(QStringLiteral("locked"));
        QFAIL("an unreadable folder passed for an empty one");
    } catch (const ListingError &failure) {
        QCOMPARE(failure.subject(), library() + QStringLiteral("/locked"));
        QVERIFY(!failure.reason().isEmpty());
    }
    QCOMPARE(discover_firmware_folders(), QStringList{QStringLiteral("locked")});
}

void CatalogueTest::a_library_that_cannot_be_entered_is_reported() {
#ifdef Q_OS_WIN
    QSKIP("Windows lets every user pass through a folder it may not list (bypass traverse checking)");
#else
    make_file(library() + QStringLiteral("/Blink/a.hex"));
    // Listed but not entered: the folder's name shows, what lies in it cannot be reached.
    QFile::setPermissions(library(), QFile::ReadOwner | QFile::ReadOther);
    {
        const OrdinaryUser ordinary;
        QCOMPARE(discover_firmware_folders(), QStringList{QStringLiteral("Blink")});
        QVERIFY_THROWS_EXCEPTION(ListingError, discover_hex_files(QStringLiteral("Blink")));
    }
    // Nor can a library be listed whose own folder cannot be entered.
    QFile::setPermissions(library(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadOther | QFile::ExeOther);
    const QString base_dir = QDir::currentPath();
    QFile::setPermissions(base_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        const OrdinaryUser ordinary;
        QVERIFY_THROWS_EXCEPTION(ListingError, discover_firmware_folders());
    }
    QFile::setPermissions(base_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther);
#endif
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
