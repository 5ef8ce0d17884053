// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue where Windows differs: a folder hidden by its attribute, whatever its name, is listed
// as a folder whose name starts with a dot is.
#include "catalogue.h"
#include "support/resource_folder.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <windows.h>

using namespace temp_tree;

class CatalogueWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void a_folder_hidden_by_its_attribute_is_listed();

private:
    const ResourceFolder base;
};

void CatalogueWindowsTest::a_folder_hidden_by_its_attribute_is_listed() {
    const QString lib = base.library();
    make_dir(lib + QStringLiteral("/Blink"));
    const QString hidden = lib + QStringLiteral("/hidden by attribute");
    make_dir(hidden);
    QVERIFY(SetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(hidden).utf16()),
                               FILE_ATTRIBUTE_HIDDEN));
    QVERIFY(QFileInfo(hidden).isHidden());
    QCOMPARE(discover_firmware_folders(),
             (QStringList{QStringLiteral("Blink"), QStringLiteral("hidden by attribute")}));
}

QTEST_GUILESS_MAIN(CatalogueWindowsTest)
#include "catalogue_test_windows.moc"
