// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue where Linux shows what Windows cannot: symbolic links in the library, and a library
// folder that may be listed but not entered (Windows lets every user pass through a folder that it may
// not list: bypass traverse checking).
#include "catalogue.h"
#include "support/resource_folder.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace temp_tree;

class CatalogueLinuxTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void a_link_to_a_folder_is_a_folder_and_no_other_link_is();
    void a_library_that_cannot_be_entered_is_reported();

private:
    QString library() const { return base.library(); }

    const ResourceFolder base;
};

void CatalogueLinuxTest::init() {
    remove(library());
}

void CatalogueLinuxTest::a_link_to_a_folder_is_a_folder_and_no_other_link_is() {
    const QString lib = library();
    make_dir(lib + QStringLiteral("/Blink"));
    make_file(lib + QStringLiteral("/loose.hex"));
    make_dir(base.path(QStringLiteral("outside")));
    QVERIFY(QFile::link(base.path(QStringLiteral("outside")), lib + QStringLiteral("/linked")));
    QVERIFY(QFile::link(base.path(QStringLiteral("gone")), lib + QStringLiteral("/dangling")));
    QVERIFY(QFile::link(lib + QStringLiteral("/loose.hex"), lib + QStringLiteral("/file link")));
    QCOMPARE(discover_firmware_folders(), (QStringList{QStringLiteral("Blink"), QStringLiteral("linked")}));
}

void CatalogueLinuxTest::a_library_that_cannot_be_entered_is_reported() {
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
}

QTEST_GUILESS_MAIN(CatalogueLinuxTest)
#include "catalogue_test_linux.moc"
