#include "intake/intakerules.h"

#include "download/downloadlist.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Action = OkStepOutcome::Action;
using Reason = OkStepOutcome::Reason;

Q_DECLARE_METATYPE(SaveChoice)
Q_DECLARE_METATYPE(SubFolderNaming)
Q_DECLARE_METATYPE(NewDownloadOption)
Q_DECLARE_METATYPE(OkStepOutcome::Action)
Q_DECLARE_METATYPE(OkStepOutcome::Reason)
Q_DECLARE_METATYPE(LimitProtocol)

namespace {

// Download rows written as "progress|url".
std::unique_ptr<DownloadListModel> listOf(const QStringList &rows)
{
    auto list = std::make_unique<DownloadListModel>();
    for (const QString &row : rows) {
        const QString progress = row.section(QLatin1Char('|'), 0, 0);
        const QString url = row.section(QLatin1Char('|'), 1);
        list->addRow({QStringLiteral("/dl/x"), progress, QStringLiteral("N/A"), QStringLiteral("N/A"),
                      QStringLiteral("N/A"), url});
    }
    return list;
}

// File-type rows written as "type=folder".
QList<FileTypeRow> typesOf(const QStringList &rows)
{
    QList<FileTypeRow> table;
    for (const QString &row : rows)
        table.append({row.section(QLatin1Char('='), 0, 0), row.section(QLatin1Char('='), 1)});
    return table;
}

// Shows which key a text was looked up with.
const CaptionLookup TaggedCaptions = [](const QString &id, const QString &text) {
    return QStringLiteral("[%1]%2").arg(id, text);
};

const QString Home = QStringLiteral("/home/user");

SaveLocationSettings saveSettings(const QString &lastSavePath = QStringLiteral("/srv/last/old.iso"))
{
    SaveLocationSettings s;
    s.lastSavePath = lastSavePath;
    s.fallbackFolder = Home;
    return s;
}

} // namespace

class TestIntakeRules : public QObject {
    Q_OBJECT

private slots:
    void urlParts_data();
    void urlParts();
    void urlExtension_data();
    void urlExtension();
    void isValidExt_data();
    void isValidExt();
    void limitProtocol_data();
    void limitProtocol();
    void isLimitOk_data();
    void isLimitOk();
    void isServerPermitted_data();
    void isServerPermitted();
    void isExtPermitted_data();
    void isExtPermitted();
    void defaultSavePath_data();
    void defaultSavePath();
    void getPathFromList_data();
    void getPathFromList();
    void subFolderName_data();
    void subFolderName();
    void saveLocationRules_data();
    void saveLocationRules();
    void createSaveFolder();
    void okStep_data();
    void okStep();
    void firstUrlAsksThenStartsInChosenFolder();
    void refusedRowDoesNotCountTowardsLimit();
    void runningCounterDecidesTheLimit();
    void historyUrls();
    void clipboardPrefill_data();
    void clipboardPrefill();
    void urlLines_data();
    void urlLines();
    void smallRules();
};

void TestIntakeRules::urlParts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");

    QTest::newRow("http") << "http://host.example/dir/file.zip" << "file.zip" << "host.example";
    QTest::newRow("capitals and port") << "HTTP://Host.Example:8080/A/B.ZIP" << "B.ZIP" << "Host.Example:8080";
    QTest::newRow("ends with slash") << "http://host.example/dir/" << "" << "host.example";
    QTest::newRow("no path") << "http://host.example" << "" << "host.example";
    QTest::newRow("tls") << "https://host.example:8443/d/f.iso" << "f.iso" << "host.example:8443";
    QTest::newRow("bare scheme") << "http://" << "" << "";
    QTest::newRow("script with query") << "http://host/cgi/get.php?file=a.zip" << "get.php?file=a.zip" << "host";
    QTest::newRow("ftp login and port") << "ftp://user:pass@ftp.example:21/pub/x.tar.gz" << "x.tar.gz"
                                        << "ftp.example:21";
    QTest::newRow("password with @") << "ftp://u:p@ss@host.example/a.bin" << "a.bin" << "host.example";
    QTest::newRow("@ in ftp path") << "ftp://ftp.example/pub/mail@home.zip" << "mail@home.zip" << "ftp.example";
    QTest::newRow("http login") << "http://user:pw@web.example/f.exe" << "f.exe" << "web.example";
    QTest::newRow("res page") << "res://ieframe.dll/navcancl.htm#http://mirror.example/dl/setup.exe" << "setup.exe"
                              << "mirror.example";
    QTest::newRow("local path") << "C:\\Temp\\page.htm#FTP://ftp.example/a.zip" << "a.zip" << "ftp.example";
    QTest::newRow("no scheme") << "files.example/pub/x.tar" << "x.tar" << "files.example";
}

void TestIntakeRules::urlParts()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, server);
    QCOMPARE(GetFileName(url), name);
    QCOMPARE(GetServerName(url), server);
}

void TestIntakeRules::urlExtension_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("extension");

    QTest::newRow("case kept") << "http://h/a.ZIP" << "ZIP";
    QTest::newRow("last dot") << "http://h/a.tar.gz" << "gz";
    QTest::newRow("none") << "http://h/readme" << "";
    QTest::newRow("dot in folder only") << "http://h/v1.2/readme" << "";
    QTest::newRow("query") << "http://h/get.php?f=a.zip" << "zip";
    QTest::newRow("trailing dot") << "http://h/a." << "";
}

void TestIntakeRules::urlExtension()
{
    QFETCH(QString, url);
    QFETCH(QString, extension);
    QCOMPARE(UrlExtension(url), extension);
}

void TestIntakeRules::isValidExt_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "zip" << true;
    QTest::newRow("digits and letters") << "r0x9" << true;
    QTest::newRow("blank and dash") << "my ext-1" << true;
    for (const char *c : {":", "?", "|", "\"", "<", ">", "/", "\\"})
        QTest::addRow("forbidden %s", c) << QStringLiteral("ab%1c").arg(QLatin1String(c)) << false;
    QTest::newRow("script query") << "php?x=1" << false;
}

void TestIntakeRules::isValidExt()
{
    QFETCH(QString, extension);
    QFETCH(bool, valid);
    QCOMPARE(IsValidExt(extension), valid);
}

void TestIntakeRules::limitProtocol_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<LimitProtocol>("protocol");

    QTest::newRow("http") << "http://h/a.zip" << LimitProtocol::Http;
    QTest::newRow("HTTP") << "HTTP://h/a.zip" << LimitProtocol::Http;
    QTest::newRow("ftp") << "ftp://h/a.zip" << LimitProtocol::Ftp;
    QTest::newRow("res wrapping http") << "res://x.dll/p.htm#http://h/a.zip" << LimitProtocol::Http;
    QTest::newRow("https") << "https://h/a.zip" << LimitProtocol::Http;
    QTest::newRow("res wrapping https") << "res://x.dll/p.htm#https://h/a.zip" << LimitProtocol::Http;
    QTest::newRow("res wrapping ftp") << "res://x.dll/p.htm#ftp://h/a.zip" << LimitProtocol::Ftp;
    QTest::newRow("ftps") << "ftps://h/a.zip" << LimitProtocol::Ftp;
    QTest::newRow("res wrapping ftps") << "res://x.dll/p.htm#ftps://h/a.zip" << LimitProtocol::Ftp;
}

void TestIntakeRules::limitProtocol()
{
    QFETCH(QString, url);
    QFETCH(LimitProtocol, protocol);
    QCOMPARE(LimitProtocolOf(url), protocol);
}

void TestIntakeRules::isLimitOk_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("limitHttp");
    QTest::addColumn<int>("limitFtp");
    QTest::addColumn<bool>("ok");

    const QString next = QStringLiteral("http://dl.example/next.zip");
    QTest::newRow("limit 2 admits a second") << QStringList{"12%|http://dl.example/a.zip"} << next << 2 << 9 << true;
    QTest::newRow("limit 2 refuses a third")
        << QStringList{"12%|http://dl.example/a.zip", "50%|http://dl.example/b.zip"} << next << 2 << 9 << false;
    QTest::newRow("other servers do not count")
        << QStringList{"12%|http://other.example/a.zip", "50%|http://other.example/b.zip"} << next << 2 << 9 << true;
    QTest::newRow("queued rows do not count")
        << QStringList{"0%|http://dl.example/a.zip", "0%|http://dl.example/b.zip"} << next << 1 << 9 << true;
    QTest::newRow("refused rows do not count")
        << QStringList{"0 %|http://dl.example/a.zip", "0 %|http://dl.example/b.zip"} << next << 1 << 9 << true;
    QTest::newRow("finished rows do not count") << QStringList{"100%|http://dl.example/a.zip"} << next << 1 << 9
                                                << true;
    QTest::newRow("host case ignored") << QStringList{"3%|http://DL.Example/a.zip"} << next << 1 << 9 << false;
    QTest::newRow("port names another server") << QStringList{"3%|http://dl.example:8080/a.zip"} << next << 1 << 9
                                               << true;
    QTest::newRow("login does not matter") << QStringList{"3%|ftp://a:b@ftp.example/1.zip"}
                                           << "ftp://ftp.example/2.zip" << 9 << 1 << false;
    QTest::newRow("ftp uses the ftp limit") << QStringList{"3%|ftp://ftp.example/1.zip"} << "ftp://ftp.example/2.zip"
                                            << 1 << 2 << true;
    QTest::newRow("http uses the http limit") << QStringList{"3%|http://dl.example/a.zip"} << next << 1 << 5 << false;
    QTest::newRow("limit 0 admits none") << QStringList{} << next << 0 << 3 << false;
}

void TestIntakeRules::isLimitOk()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, url);
    QFETCH(int, limitHttp);
    QFETCH(int, limitFtp);
    QFETCH(bool, ok);
    const auto list = listOf(rows);
    QCOMPARE(IsLimitOk(url, *list, {limitHttp, limitFtp}), ok);
}

void TestIntakeRules::isServerPermitted_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("permitted");

    QTest::newRow("exact in any case") << "Update.Example.com" << "http://update.example.COM/a.zip" << false;
    QTest::newRow("blanks around entry") << " other.example ;  update.example.com  " << "http://update.example.com/a.zip"
                                         << false;
    QTest::newRow("exact does not refuse sub-domain") << "example.com" << "http://dl.example.com/a.zip" << true;
    QTest::newRow("star dot refuses sub-domain") << "*.example.com" << "http://dl.example.com/a.zip" << false;
    QTest::newRow("star dot refuses longer name") << "*.example.com" << "http://a.example.com.other.net/a.zip"
                                                  << false;
    QTest::newRow("star dot spares the domain") << "*.example.com" << "http://example.com/a.zip" << true;
    QTest::newRow("star pattern in any case") << "*.EXAMPLE.com" << "ftp://ftp.Example.COM/a.zip" << false;
    QTest::newRow("lone star refuses all") << "*" << "http://any.example/a.zip" << false;
    QTest::newRow("empty entries refuse nothing") << "a.example;; ;" << "http:///a.zip" << true;
    QTest::newRow("empty list") << "" << "http://any.example/a.zip" << true;
    QTest::newRow("port is part of the name") << "host.example:8080" << "http://host.example/a.zip" << true;
    QTest::newRow("login ignored") << "blocked.example" << "ftp://u:p@blocked.example/a.zip" << false;
    QTest::newRow("default list spares others") << DefaultMonitorServer << "http://host.example/a.zip" << true;
    QTest::newRow("default list star entry") << DefaultMonitorServer << "http://de.archive.ubuntu.com/x.deb"
                                             << false;
}

void TestIntakeRules::isServerPermitted()
{
    QFETCH(QString, list);
    QFETCH(QString, url);
    QFETCH(bool, permitted);
    QCOMPARE(IsServerPermitted(url, list), permitted);
}

void TestIntakeRules::isExtPermitted_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("permitted");

    const QString d = DefaultMonitorTypes;
    QTest::newRow("zip") << d << "http://h/a.zip" << true;
    QTest::newRow("capitals") << d << "http://h/A.ZIP" << true;
    QTest::newRow("last extension") << d << "http://h/a.tar.gz" << true;
    QTest::newRow("not monitored") << d << "http://h/a.txt" << false;
    QTest::newRow("exact entry needs exact ext") << d << "http://h/a.zipx" << false;
    QTest::newRow("wildcard one char") << d << "http://h/a.r01" << true;
    QTest::newRow("wildcard no char") << d << "http://h/a.r0" << true;
    QTest::newRow("wildcard many chars") << d << "http://h/a.r0x9" << true;
    QTest::newRow("wildcard after blank-free entry") << d << "http://h/a.c15" << true;
    QTest::newRow("wildcard is not a prefix match") << d << "http://h/a.xr0" << false;
    QTest::newRow("query name") << d << "http://h/get.php?f=a.zip" << true;
    QTest::newRow("line break never matches") << ".zip\n;.R0?\n" << "http://h/a.zip" << false;
    QTest::newRow("line break on wildcard") << ".R0?\n" << "http://h/a.r01" << false;
    QTest::newRow("tab is not trimmed") << "\t.zip" << "http://h/a.zip" << false;
    QTest::newRow("blanks trimmed") << "   .zip   ;" << "http://h/a.zip" << true;
    QTest::newRow("empty list") << "" << "http://h/a.zip" << false;
}

void TestIntakeRules::isExtPermitted()
{
    QFETCH(QString, list);
    QFETCH(QString, url);
    QFETCH(bool, permitted);
    QCOMPARE(IsExtPermitted(url, list), permitted);
}

void TestIntakeRules::defaultSavePath_data()
{
    QTest::addColumn<QString>("lastSavePath");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("path");

    QTest::newRow("folder of last path") << "/srv/dl/old.iso" << Home << "/srv/dl/new.zip";
    QTest::newRow("no last path") << "" << Home << "/home/user/new.zip";
    QTest::newRow("bare name") << "old.iso" << Home << "/home/user/new.zip";
    QTest::newRow("file in root") << "/old.iso" << Home << "/new.zip";
    QTest::newRow("fallback with slash") << "" << "/home/user/" << "/home/user/new.zip";
}

void TestIntakeRules::defaultSavePath()
{
    QFETCH(QString, lastSavePath);
    QFETCH(QString, fallback);
    QFETCH(QString, path);
    SaveLocationSettings s = saveSettings(lastSavePath);
    s.fallbackFolder = fallback;
    QCOMPARE(DefaultSavePath(s, QStringLiteral("new.zip")), path);
}

void TestIntakeRules::getPathFromList_data()
{
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder");

    const QStringList zipExe{"zip=/t/zip", "exe=/t/exe"};
    QTest::newRow("match") << zipExe << "http://h/a.zip" << "/t/zip";
    QTest::newRow("case-sensitive falls to last row") << zipExe << "http://h/a.ZIP" << "/t/exe";
    QTest::newRow("new extension uses last row") << zipExe << "http://h/a.iso" << "/t/exe";
    QTest::newRow("first of two matches") << QStringList{"zip=/t/one", "exe=/t/exe", "zip=/t/two"}
                                          << "http://h/a.zip" << "/t/one";
    QTest::newRow("type with dot is another type") << QStringList{".zip=/t/dot", "exe=/t/exe"} << "http://h/a.zip"
                                                   << "/t/exe";
    QTest::newRow("empty table") << QStringList{} << "http://h/a.zip" << "/srv/last";
}

void TestIntakeRules::getPathFromList()
{
    QFETCH(QStringList, table);
    QFETCH(QString, url);
    QFETCH(QString, folder);
    SaveLocationSettings s = saveSettings();
    s.fileTypes = typesOf(table);
    QCOMPARE(GetPathFromList(url, s), folder);
}

void TestIntakeRules::subFolderName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<SubFolderNaming>("naming");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("folder");

    const QDate day(2026, 12, 6);
    const auto server = SubFolderNaming::ServerName;
    QTest::newRow("www dropped") << "http://www.example.com/a.zip" << server << day << "example.com";
    QTest::newRow("ftp dropped") << "ftp://ftp.example.com/a.zip" << server << day << "example.com";
    QTest::newRow("capital WWW dropped") << "http://WWW.Example.com/a.zip" << server << day << "Example.com";
    QTest::newRow("wwwx kept") << "http://wwwx.example.com/a.zip" << server << day << "wwwx.example.com";
    QTest::newRow("inner www kept") << "http://mirror.www.example/a.zip" << server << day << "mirror.www.example";
    QTest::newRow("login dropped, port kept") << "ftp://u:p@ftp.example:21/a.zip" << server << day << "example:21";
    QTest::newRow("dot-dot server stays inside") << "http://../a.zip" << server << day << "";
    const auto date = SubFolderNaming::CurrentDate;
    QTest::newRow("date without zeros") << "http://h/a.zip" << date << day << "6-12-2026";
    QTest::newRow("date single digits") << "http://h/a.zip" << date << QDate(2027, 1, 31) << "31-1-2027";
    const auto ext = SubFolderNaming::FileExtension;
    QTest::newRow("extension case kept") << "http://h/a.ZIP" << ext << day << "ZIP";
    QTest::newRow("extension of query name") << "http://h/get.php?f=a.tar.gz" << ext << day << "gz";
}

void TestIntakeRules::subFolderName()
{
    QFETCH(QString, url);
    QFETCH(SubFolderNaming, naming);
    QFETCH(QDate, today);
    QFETCH(QString, folder);
    QCOMPARE(SubFolderName(url, naming, today), folder);
}

void TestIntakeRules::saveLocationRules_data()
{
    QTest::addColumn<SaveChoice>("choice");
    QTest::addColumn<SubFolderNaming>("naming");
    QTest::addColumn<QString>("sameDir");
    QTest::addColumn<QString>("parentDir");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("startNow");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folderToCreate");

    const auto server = SubFolderNaming::ServerName;
    const QString url = QStringLiteral("http://www.example.com/a.zip");
    QTest::newRow("last directory") << SaveChoice::LastDirectory << server << "/same" << "/parent" << url << true
                                    << "/srv/last/a.zip" << "";
    QTest::newRow("same directory") << SaveChoice::SameDirectory << server << "/same" << "" << url << true
                                    << "/same/a.zip" << "";
    QTest::newRow("same directory empty") << SaveChoice::SameDirectory << server << "" << "/parent" << url << true
                                          << "/srv/last/a.zip" << "";
    QTest::newRow("by file type") << SaveChoice::ByFileType << server << "" << "" << url << true << "/t/zip/a.zip"
                                  << "";
    QTest::newRow("by server") << SaveChoice::ByFileInfo << server << "" << "/d/Dl" << url << true
                               << "/d/Dl/example.com/a.zip" << "/d/Dl/example.com";
    QTest::newRow("by date") << SaveChoice::ByFileInfo << SubFolderNaming::CurrentDate << "" << "/d/Dl" << url
                             << true << "/d/Dl/6-12-2026/a.zip" << "/d/Dl/6-12-2026";
    QTest::newRow("by extension, parent with slash") << SaveChoice::ByFileInfo << SubFolderNaming::FileExtension
                                                     << "" << "/d/Dl/" << url << true << "/d/Dl/zip/a.zip"
                                                     << "/d/Dl/zip";
    QTest::newRow("by file info without parent queues") << SaveChoice::ByFileInfo << server << "/same" << "" << url
                                                        << false << "/srv/last/a.zip" << "";
    QTest::newRow("unsafe server folder") << SaveChoice::ByFileInfo << server << "" << "/d/Dl" << "http://../a.zip"
                                          << true << "/d/Dl/a.zip" << "";
}

void TestIntakeRules::saveLocationRules()
{
    QFETCH(SaveChoice, choice);
    QFETCH(SubFolderNaming, naming);
    QFETCH(QString, sameDir);
    QFETCH(QString, parentDir);
    QFETCH(QString, url);
    QFETCH(bool, startNow);
    QFETCH(QString, path);
    QFETCH(QString, folderToCreate);

    SaveLocationSettings s = saveSettings();
    s.rules = {choice, naming, sameDir, parentDir};
    s.fileTypes = typesOf({"exe=/t/exe", "zip=/t/zip"});
    const SaveLocation where = ApplySaveLocationRules(url, GetFileName(url), s, QDate(2026, 12, 6));
    QCOMPARE(where, (SaveLocation{startNow, path, folderToCreate}));
}

void TestIntakeRules::createSaveFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("6-12-2026"));
    QVERIFY(CreateSaveFolder(folder));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(CreateSaveFolder(folder)); // already there: not an error

    // Only the last level is created.
    const QString deep = dir.filePath(QStringLiteral("missing/sub"));
    QVERIFY(!CreateSaveFolder(deep));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void TestIntakeRules::okStep_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("saveAsked");
    QTest::addColumn<NewDownloadOption>("option");
    QTest::addColumn<QString>("monitorServer");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Reason>("reason");
    // Warn: the looked-up text and title; Queue and Start: the save path.
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("markRefused");
    QTest::addColumn<bool>("passedFilters");

    const auto now = NewDownloadOption::StartNow;
    const auto ask = NewDownloadOption::Ask;
    const QString blocked = QStringLiteral("blocked.example");
    const QString invalidUrl = QStringLiteral("[11041]Invalid URL");
    const QString invalidFile = QStringLiteral("[13028]Invalid File URL...");
    const QString invalidTitle = QStringLiteral("[11041]Inavlid URL");

    QTest::newRow("scheme in capitals passes") << "HTTP://DL.EXAMPLE/A.ZIP" << true << now << blocked << Action::Start
                                               << Reason::Disposition << "/srv/last/A.ZIP" << "" << false << true;
    QTest::newRow("tls scheme passes") << "https://dl.example/a.zip" << true << now << blocked << Action::Start
                                       << Reason::Disposition << "/srv/last/a.zip" << "" << false << true;
    QTest::newRow("unknown scheme") << "gopher://dl.example/a.zip" << true << now << blocked << Action::Warn
                                    << Reason::Scheme << invalidUrl << "" << false << false;
    QTest::newRow("no scheme") << "dl.example/a.zip" << true << now << blocked << Action::Warn << Reason::Scheme
                               << invalidUrl << "" << false << false;
    QTest::newRow("leading blank is not trimmed") << " http://dl.example/a.zip" << true << now << blocked
                                                  << Action::Warn << Reason::Scheme << invalidUrl << "" << false
                                                  << false;
    QTest::newRow("ftp of 7 characters") << "ftp://a" << true << now << blocked << Action::Warn << Reason::Length
                                         << invalidUrl << "" << false << false;
    QTest::newRow("ftp of 8 characters reaches the name")
        << "ftp://ab" << true << now << blocked << Action::Warn << Reason::FileName << invalidFile << invalidTitle
        << false << false;
    QTest::newRow("ftps scheme passes") << "ftps://dl.example/a.zip" << true << now << blocked << Action::Start
                                        << Reason::Disposition << "/srv/last/a.zip" << "" << false << true;
    QTest::newRow("ftps of 8 characters") << "ftps://a" << true << now << blocked << Action::Warn << Reason::Length
                                          << invalidUrl << "" << false << false;
    QTest::newRow("bare http") << "http://" << true << now << blocked << Action::Warn << Reason::FileName
                               << invalidFile << invalidTitle << false << false;
    QTest::newRow("ends with slash") << "http://dl.example/dir/" << true << now << blocked << Action::Warn
                                     << Reason::FileName << invalidFile << invalidTitle << false << false;
    QTest::newRow("no path") << "http://dl.example" << true << now << blocked << Action::Warn << Reason::FileName
                             << invalidFile << invalidTitle << false << false;
    QTest::newRow("no extension") << "http://dl.example/readme" << true << now << blocked << Action::Warn
                                  << Reason::FileName << invalidFile << invalidTitle << false << false;
    QTest::newRow("forbidden character in extension") << "http://dl.example/get.php?x=1" << true << now << blocked
                                                      << Action::Warn << Reason::FileName << invalidFile
                                                      << invalidTitle << false << false;
    QTest::newRow("script with zip query") << "http://dl.example/get.php?file=a.zip" << true << now << blocked
                                           << Action::Start << Reason::Disposition
                                           << "/srv/last/get.php?file=a.zip" << "" << false << true;
    QTest::newRow("server at its limit") << "http://busy.example/c.zip" << true << now << blocked << Action::Queue
                                         << Reason::Limit << "/srv/last/c.zip" << "" << false << false;
    QTest::newRow("limit before server filter") << "http://busy.example/c.zip" << true << now << "busy.example"
                                                << Action::Queue << Reason::Limit << "/srv/last/c.zip" << ""
                                                << false << false;
    QTest::newRow("blocked server") << "http://blocked.example/a.zip" << true << now << blocked << Action::Queue
                                    << Reason::ServerFilter << "[13029]You block this server" << "" << true
                                    << false;
    QTest::newRow("server filter before extension filter")
        << "http://blocked.example/a.txt" << true << now << blocked << Action::Queue << Reason::ServerFilter
        << "[13029]You block this server" << "" << true << false;
    QTest::newRow("unmonitored extension") << "http://dl.example/a.txt" << true << now << blocked << Action::Queue
                                           << Reason::ExtensionFilter << "[13030]You block this Extenison" << ""
                                           << true << false;
    QTest::newRow("first url asks whatever the option")
        << "http://dl.example/a.zip" << false << now << blocked << Action::AskSave << Reason::Disposition
        << "" << "" << false << true;
    QTest::newRow("ask option") << "http://dl.example/a.zip" << true << ask << blocked << Action::AskSave
                                << Reason::Disposition << "" << "" << false << true;
    QTest::newRow("later option queues") << "http://dl.example/a.zip" << true << NewDownloadOption::AddToList
                                         << blocked << Action::Queue << Reason::Disposition << "/srv/last/a.zip"
                                         << "" << false << true;
}

void TestIntakeRules::okStep()
{
    QFETCH(QString, text);
    QFETCH(bool, saveAsked);
    QFETCH(NewDownloadOption, option);
    QFETCH(QString, monitorServer);
    QFETCH(Action, action);
    QFETCH(Reason, reason);
    QFETCH(QString, detail);
    QFETCH(QString, title);
    QFETCH(bool, markRefused);
    QFETCH(bool, passedFilters);

    const auto list = listOf({"40%|http://busy.example/a.zip", "70%|http://busy.example/b.zip"});
    OkStepInput in;
    in.text = text;
    in.saveAsked = saveAsked;
    in.newDownload = option;
    in.save = saveSettings();
    in.limits = {2, 2};
    in.monitorServer = monitorServer;
    in.monitorTypes = DefaultMonitorTypes;
    in.today = QDate(2026, 12, 6);
    in.captured = true;

    // The same text typed, pasted or dropped: the filter lists choose only
    // what browser capture takes over, so a filtered URL goes on to the
    // disposition and every other outcome stays the same.
    OkStepInput typed = in;
    typed.captured = false;
    const OkStepOutcome own = RunOkStep(typed, *list, TaggedCaptions);
    const bool filtered = reason == Reason::ServerFilter || reason == Reason::ExtensionFilter;
    QCOMPARE(own.reason, filtered ? Reason::Disposition : reason);
    QCOMPARE(own.action, filtered ? Action::Start : action);
    QCOMPARE(own.passedFilters, filtered || passedFilters);
    QVERIFY(!own.markRefused);
    if (filtered)
        QCOMPARE(own.savePath, JoinPath(QStringLiteral("/srv/last"), GetFileName(text)));

    const OkStepOutcome out = RunOkStep(in, *list, TaggedCaptions);
    QCOMPARE(out.action, action);
    QCOMPARE(out.reason, reason);
    QCOMPARE(out.url, text);
    QCOMPARE(out.markRefused, markRefused);
    QCOMPARE(out.passedFilters, passedFilters);
    QCOMPARE(out.hideDialog, action != Action::Warn);
    if (action == Action::Warn) {
        QCOMPARE(out.warningText, detail);
        QCOMPARE(out.warningTitle, title);
    } else {
        QCOMPARE(out.savePath, detail);
        QCOMPARE(out.defaultSavePath, JoinPath(QStringLiteral("/srv/last"), GetFileName(text)));
    }
}

void TestIntakeRules::firstUrlAsksThenStartsInChosenFolder()
{
    const auto list = listOf({});
    OkStepInput in;
    in.newDownload = NewDownloadOption::StartNow;
    in.save = saveSettings(QString()); // nothing chosen yet
    in.monitorTypes = DefaultMonitorTypes;
    in.today = QDate(2026, 12, 6);

    in.text = QStringLiteral("http://dl.example/first.zip");
    const OkStepOutcome first = RunOkStep(in, *list, defaultCaptions());
    QCOMPARE(first.action, Action::AskSave);
    QCOMPARE(first.defaultSavePath, QStringLiteral("/home/user/first.zip"));
    QVERIFY(first.passedFilters);

    // The save prompt chose a path; the dialog set blnSaveAsked.
    in.save.lastSavePath = QStringLiteral("/data/chosen/first.zip");
    in.saveAsked = first.passedFilters;
    in.text = QStringLiteral("http://dl.example/second.zip");
    const OkStepOutcome second = RunOkStep(in, *list, defaultCaptions());
    QCOMPARE(second.action, Action::Start);
    QCOMPARE(second.savePath, QStringLiteral("/data/chosen/second.zip"));

    // By date: D/Dl/6-12-2026/a.zip, with that folder created first.
    in.save.rules = {SaveChoice::ByFileInfo, SubFolderNaming::CurrentDate, {}, QStringLiteral("/d/Dl")};
    in.text = QStringLiteral("ftp://ftp.example/a.zip");
    const OkStepOutcome dated = RunOkStep(in, *list, defaultCaptions());
    QCOMPARE(dated.action, Action::Start);
    QCOMPARE(dated.savePath, QStringLiteral("/d/Dl/6-12-2026/a.zip"));
    QCOMPARE(dated.folderToCreate, QStringLiteral("/d/Dl/6-12-2026"));
}

void TestIntakeRules::refusedRowDoesNotCountTowardsLimit()
{
    DownloadListModel list;
    OkStepInput in;
    in.saveAsked = true;
    in.newDownload = NewDownloadOption::AddToList;
    in.save = saveSettings();
    in.limits = {1, 1};
    in.monitorServer = QStringLiteral("dl.example");
    in.monitorTypes = DefaultMonitorTypes;
    in.captured = true;
    in.text = QStringLiteral("http://dl.example/a.zip");

    // Carry out the refusal as the dialog does: a queued row marked "0 %".
    const OkStepOutcome refused = RunOkStep(in, list, defaultCaptions());
    QCOMPARE(refused.reason, Reason::ServerFilter);
    const auto id = list.addRow({refused.savePath, ProgressNotStarted, QStringLiteral("N/A"), QStringLiteral("N/A"),
                                 StatusNotDownloaded, refused.url});
    if (refused.markRefused)
        list.setValue(id, DownloadListModel::Progress, ProgressRefused);
    QCOMPARE(list.value(id, DownloadListModel::SavePath), QStringLiteral("You block this server"));

    // With the server allowed again, the refused row leaves room under a limit of 1.
    in.monitorServer.clear();
    QCOMPARE(RunOkStep(in, list, defaultCaptions()).reason, Reason::Disposition);

    // A running row from the same server does fill the limit.
    list.addRow({QStringLiteral("/x"), QStringLiteral("5%"), {}, {}, {}, QStringLiteral("http://dl.example/b.zip")});
    QCOMPARE(RunOkStep(in, list, defaultCaptions()).reason, Reason::Limit);
}

void TestIntakeRules::runningCounterDecidesTheLimit()
{
    // A download below 1% shows "0%" but runs: the counter the manager
    // keeps by state decides, not the progress texts.
    const auto list = listOf({"0%|http://dl.example/a.zip"});
    OkStepInput in;
    in.saveAsked = true;
    in.newDownload = NewDownloadOption::AddToList;
    in.save = saveSettings();
    in.limits = {1, 1};
    in.monitorTypes = DefaultMonitorTypes;
    in.text = QStringLiteral("http://DL.example/b.zip");
    QCOMPARE(RunOkStep(in, *list, defaultCaptions()).reason, Reason::Disposition);
    QStringList asked;
    in.runningFrom = [&](const QString &server) {
        asked.append(server);
        return server.compare(QLatin1String("dl.example"), Qt::CaseInsensitive) == 0 ? 1 : 0;
    };
    QCOMPARE(RunOkStep(in, *list, defaultCaptions()).reason, Reason::Limit);
    QCOMPARE(asked, QStringList{QStringLiteral("DL.example")});
    in.limits = {2, 1};
    QCOMPARE(RunOkStep(in, *list, defaultCaptions()).reason, Reason::Disposition);
}

void TestIntakeRules::historyUrls()
{
    const auto downloads = listOf({"0%|http://a/1.zip", "5%|http://a/1.zip"});
    const auto completed = listOf({"100%|ftp://b/2.zip"});
    QCOMPARE(HistoryUrls(*downloads, *completed),
             (QStringList{"http://a/1.zip", "http://a/1.zip", "ftp://b/2.zip"}));
}

void TestIntakeRules::clipboardPrefill_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("prefill"); // "-" for none

    QTest::newRow("trimmed") << "  http://a.example/b.zip \r\n" << "http://a.example/b.zip";
    QTest::newRow("anywhere in the text") << "see ftp://a.example/b.zip" << "see ftp://a.example/b.zip";
    QTest::newRow("capital scheme") << "HTTP://A.EXAMPLE/B.ZIP" << "-";
    QTest::newRow("tls address") << " https://a.example/b.zip\n" << "https://a.example/b.zip";
    QTest::newRow("no address") << "just text" << "-";
    QTest::newRow("empty") << "" << "-";
}

void TestIntakeRules::clipboardPrefill()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, prefill);
    const std::optional<QString> got = ClipboardPrefill(clipboard);
    QCOMPARE(got.value_or(QStringLiteral("-")), prefill);
}

void TestIntakeRules::urlLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("one line, as it is") << " http://a/b.zip" << QStringList{" http://a/b.zip"};
    QTest::newRow("blank") << " \t" << QStringList{};
    QTest::newRow("unix lines") << "http://a/1.zip\nftp://b/2.iso\n" << QStringList{"http://a/1.zip", "ftp://b/2.iso"};
    QTest::newRow("windows lines, blanks and empty lines")
        << "  http://a/1.zip \r\n\r\n\thttp://a/2.zip\r\n" << QStringList{"http://a/1.zip", "http://a/2.zip"};
    QTest::newRow("old mac and unicode separators")
        << QStringLiteral("http://a/1.zip\rhttp://a/2.zip\u2029http://a/3.zip")
        << QStringList{"http://a/1.zip", "http://a/2.zip", "http://a/3.zip"};
    QTest::newRow("one url with a trailing break") << "http://a/1.zip\n" << QStringList{"http://a/1.zip"};
}

void TestIntakeRules::urlLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QCOMPARE(UrlLines(text), urls);
    for (const QString &url : UrlLines(text)) {
        QVERIFY(!url.contains(QLatin1Char('\n')));
        QVERIFY(!url.contains(QLatin1Char('\r')));
    }
}

void TestIntakeRules::smallRules()
{
    QCOMPARE(ProposedSaveName(QStringLiteral("http://h/dir/get.php?f=a.zip")), QStringLiteral("get.php?f=a.zip"));

    QCOMPARE(ScheduledExistChoice(1), qint16(0));
    QCOMPARE(ScheduledExistChoice(2), qint16(-1));
    QCOMPARE(ScheduledExistChoice(3), qint16(-2));

    QCOMPARE(DownloadSlot(4, -1), 4);  // a new row takes the slot of its position
    QCOMPARE(DownloadSlot(4, 2), 1);   // a restarted row: its 1-based index - 1
}

QTEST_GUILESS_MAIN(TestIntakeRules)
#include "tst_intakerules.moc"
