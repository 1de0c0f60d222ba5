#include "download/urlmodel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

const LoginTable Logins = {
    {QStringLiteral("ftp.login.example"), QStringLiteral("alice"), QStringLiteral("s3cret")},
    {QStringLiteral("ftp.login.example"), QStringLiteral("second"), QStringLiteral("row")},
    {QStringLiteral("web.login.example"), QStringLiteral("webuser"), QStringLiteral("webpass")},
};

} // namespace

class TestUrlModel : public QObject {
    Q_OBJECT

private slots:
    void parseUrl_data();
    void parseUrl();
    void unparsablePartsKeepPrevious_data();
    void unparsablePartsKeepPrevious();
    void fileName_data();
    void fileName();
    void composeRoundTrip_data();
    void composeRoundTrip();
    void secureScheme_data();
    void secureScheme();
    void findLogin_data();
    void findLogin();
    void formatSize_data();
    void formatSize();
    void formatSizeIntegral();
    void formatTime_data();
    void formatTime();
    void fileExistsLen();
};

void TestUrlModel::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("http");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QString anon = QStringLiteral("anonymous");
    const QString anonPass = AnonymousPassword;

    QTest::newRow("http port and blanks") << "http://host:8080/a b/c d.zip" << true << "host" << 8080
                                          << "a%20b/c%20d.zip" << "/a%20b/c%20d.zip" << "" << "";
    QTest::newRow("http in capitals") << "HTTP://HOST.EXAMPLE/File.ZIP" << true << "HOST.EXAMPLE" << 80
                                      << "File.ZIP" << "/File.ZIP" << "" << "";
    QTest::newRow("secure scheme is http") << "https://secure.example/f.zip" << true << "secure.example" << 443
                                           << "f.zip" << "/f.zip" << "" << "";
    QTest::newRow("other scheme is ftp") << "gopher://g.example/f.zip" << false << "g.example" << 21
                                         << "f.zip" << "f.zip" << anon << anonPass;
    QTest::newRow("no scheme is ftp") << "files.example/pub/x.tar" << false << "files.example" << 21
                                      << "pub/x.tar" << "pub/x.tar" << anon << anonPass;
    QTest::newRow("ftp login and port") << "ftp://bob:longerpass@ftp.example:2121/pub/dir/f.iso" << false
                                        << "ftp.example" << 2121 << "pub/dir/f.iso" << "pub/dir/f.iso" << "bob"
                                        << "longerpass";
    QTest::newRow("ftp root file anonymous") << "ftp://ftp.example/readme.txt" << false << "ftp.example" << 21
                                             << "readme.txt" << "readme.txt" << anon << anonPass;
    QTest::newRow("res page with embedded http")
        << "res://ieframe.dll/navcancl.htm#http://mirror.example/dl/setup.exe" << true << "mirror.example" << 80
        << "dl/setup.exe" << "/dl/setup.exe" << "" << "";
    QTest::newRow("local path with embedded ftp") << "C:\\Temp\\page.htm#ftp://ftp.example/a.zip" << false
                                                  << "ftp.example" << 21 << "a.zip" << "a.zip" << anon << anonPass;
    QTest::newRow("login table replaces anonymous") << "ftp://ftp.login.example/x.bin" << false
                                                    << "ftp.login.example" << 21 << "x.bin" << "x.bin" << "alice"
                                                    << "s3cret";
    QTest::newRow("login table replaces url login") << "ftp://bob:pw@ftp.login.example/x.bin" << false
                                                    << "ftp.login.example" << 21 << "x.bin" << "x.bin" << "alice"
                                                    << "s3cret";
    QTest::newRow("login table ignores host case") << "ftp://FTP.Login.Example/x.bin" << false
                                                   << "FTP.Login.Example" << 21 << "x.bin" << "x.bin" << "alice"
                                                   << "s3cret";
    QTest::newRow("login table for http server") << "http://web.login.example/x.bin" << true
                                                 << "web.login.example" << 80 << "x.bin" << "/x.bin" << "webuser"
                                                 << "webpass";
    QTest::newRow("http without path") << "http://host.example" << true << "host.example" << 80 << "" << "/" << ""
                                       << "";
    QTest::newRow("http query without path") << "http://host.example?x=1" << true << "host.example" << 80 << "?x=1"
                                             << "/?x=1" << "" << "";
    QTest::newRow("http fragment dropped") << "http://host.example/a.zip#part2" << true << "host.example" << 80
                                           << "a.zip" << "/a.zip" << "" << "";
    QTest::newRow("ipv6 with port") << "http://[::1]:8080/f.bin" << true << "::1" << 8080 << "f.bin" << "/f.bin"
                                    << "" << "";
    QTest::newRow("ipv6 without port") << "http://[::1]/f.bin" << true << "::1" << 80 << "f.bin" << "/f.bin" << ""
                                       << "";
    QTest::newRow("highest port") << "http://h.example:65535/f" << true << "h.example" << 65535 << "f" << "/f" << ""
                                  << "";
    QTest::newRow("port above 32767") << "http://h.example:40000/f" << true << "h.example" << 40000 << "f" << "/f"
                                      << "" << "";
    QTest::newRow("empty port text") << "http://h.example:/f" << true << "h.example" << 80 << "f" << "/f" << ""
                                     << "";
    QTest::newRow("http user info") << "http://u:p@h.example/f" << true << "h.example" << 80 << "f" << "/f" << "u"
                                    << "p";
    QTest::newRow("http at sign in path") << "http://h.example/people/@me/f" << true << "h.example" << 80
                                          << "people/@me/f" << "/people/@me/f" << "" << "";
    QTest::newRow("ftp password with at sign") << "ftp://u:p@ss@h.example/f" << false << "h.example" << 21 << "f"
                                               << "f" << "u" << "p@ss";
    QTest::newRow("ftp encoded user") << "ftp://me%40mail.example:pw@h.example/f" << false << "h.example" << 21
                                      << "f" << "f" << "me@mail.example" << "pw";
    QTest::newRow("ftp user without password") << "ftp://bob@h.example/f" << false << "h.example" << 21 << "f"
                                               << "f" << "bob" << "";
    QTest::newRow("ftp path decoded") << "ftp://h.example/my%20file%2Bx.txt" << false << "h.example" << 21
                                      << "my file+x.txt" << "my file+x.txt" << anon << anonPass;
    QTest::newRow("ftp blank kept") << "ftp://h.example/a b.txt" << false << "h.example" << 21 << "a b.txt"
                                    << "a b.txt" << anon << anonPass;
    QTest::newRow("ftp stray percent") << "ftp://h.example/100%.txt" << false << "h.example" << 21 << "100%.txt"
                                       << "100%.txt" << anon << anonPass;
    QTest::newRow("ftp without path") << "ftp://h.example" << false << "h.example" << 21 << "" << "" << anon
                                      << anonPass;
    QTest::newRow("surrounding blanks") << "  http://h.example/f.zip \n" << true << "h.example" << 80 << "f.zip"
                                        << "/f.zip" << "" << "";
    QTest::newRow("own scheme decides") << "ftp://h.example/x?u=http://other.example/y" << false << "h.example"
                                        << 21 << "x?u=http://other.example/y" << "x?u=http://other.example/y" << anon
                                        << anonPass;
}

void TestUrlModel::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, http);

    const UrlFields f = ParseURL(url, Logins);
    QCOMPARE(f.HTTPMODE, http);
    QCOMPARE(f.FTPMODE, !http);
    QTEST(f.strServer, "server");
    QTEST(f.intPort, "port");
    QTEST(f.strFile, "file");
    QTEST(f.strFilePath, "filePath");
    QTEST(f.strUserName, "user");
    QTEST(f.strPassword, "password");
}

void TestUrlModel::unparsablePartsKeepPrevious_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("filePath");

    QTest::newRow("port not a number") << "http://new.example:abc/f" << "new.example" << 4321 << "/f";
    QTest::newRow("port too large") << "http://new.example:70000/f" << "new.example" << 4321 << "/f";
    QTest::newRow("port zero") << "http://new.example:0/f" << "new.example" << 4321 << "/f";
    QTest::newRow("port with sign") << "http://new.example:+80/f" << "new.example" << 4321 << "/f";
    QTest::newRow("no host") << "http://:8080/f" << "old.example" << 8080 << "/f";
    QTest::newRow("empty url") << "" << "old.example" << 21 << "";
    QTest::newRow("unterminated ipv6") << "http://[::1/f" << "old.example" << 80 << "/f";
    QTest::newRow("all parsed") << "http://new.example:81/g" << "new.example" << 81 << "/g";
}

void TestUrlModel::unparsablePartsKeepPrevious()
{
    QFETCH(QString, url);
    UrlFields previous;
    previous.strServer = QStringLiteral("old.example");
    previous.intPort = 4321;
    previous.strFile = QStringLiteral("old/file");

    const UrlFields f = ParseURL(url, {}, previous);
    QTEST(f.strServer, "server");
    QTEST(f.intPort, "port");
    QTEST(f.strFilePath, "filePath");
}

void TestUrlModel::fileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("http nested") << "http://h/a b/c d.zip" << "c%20d.zip";
    QTest::newRow("http query with slash") << "http://h/dir/get.php?id=a/b" << "get.php";
    QTest::newRow("http root") << "http://h/" << "";
    QTest::newRow("ftp question mark is a name") << "ftp://h/pub/a?b" << "a?b";
    QTest::newRow("ftp root file") << "ftp://h/readme" << "readme";
}

void TestUrlModel::fileName()
{
    QFETCH(QString, url);
    QTEST(ParseURL(url, {}).fileName(), "name");
}

void TestUrlModel::composeRoundTrip_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("http default port") << "http://h.example/a b/c.zip";
    QTest::newRow("http other port") << "http://h.example:8080/x?y=1";
    QTest::newRow("ipv6") << "http://[::1]:8081/f";
    QTest::newRow("ftp with port") << "ftp://h.example:2121/pub/100%25 done.txt";
    QTest::newRow("ftp default port") << "ftp://h.example/pub/f";
    QTest::newRow("ftps other port") << "ftps://h.example:2990/pub/a b.txt";
    QTest::newRow("https default port") << "https://h.example/a b/c.zip";
    QTest::newRow("https other port") << "https://h.example:8443/x?y=1";
    QTest::newRow("http on the tls port") << "http://h.example:443/x";
    QTest::newRow("https on the http port") << "https://h.example:80/x";
}

void TestUrlModel::secureScheme_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("composed");

    QTest::newRow("https") << "https://h.example/f" << true << 443 << "https://h.example/f";
    QTest::newRow("https in capitals") << "HTTPS://h.example/f" << true << 443 << "https://h.example/f";
    QTest::newRow("https with port") << "https://h.example:8443/f" << true << 8443 << "https://h.example:8443/f";
    QTest::newRow("https empty port text") << "https://h.example:/f" << true << 443 << "https://h.example/f";
    QTest::newRow("https ipv6") << "https://[::1]/f" << true << 443 << "https://[::1]/f";
    QTest::newRow("http is plain") << "http://h.example/f" << false << 80 << "http://h.example/f";
    QTest::newRow("http on 443 keeps the port") << "http://h.example:443/f" << false << 443
                                                << "http://h.example:443/f";
    QTest::newRow("https on 80 keeps the port") << "https://h.example:80/f" << true << 80
                                                << "https://h.example:80/f";
    QTest::newRow("res page with embedded https") << "res://x.dll/#https://h.example/f" << true << 443
                                                  << "https://h.example/f";
    QTest::newRow("ftp is plain") << "ftp://h.example/f" << false << 21 << "ftp://h.example/f";
    QTest::newRow("ftps is implicit tls") << "ftps://h.example/f" << true << 990 << "ftps://h.example/f";
    QTest::newRow("ftps in capitals") << "FTPS://h.example/f" << true << 990 << "ftps://h.example/f";
    QTest::newRow("ftps with port") << "ftps://h.example:2990/f" << true << 2990 << "ftps://h.example:2990/f";
    QTest::newRow("ftps on 21 keeps the port") << "ftps://h.example:21/f" << true << 21 << "ftps://h.example:21/f";
    QTest::newRow("ftp on 990 keeps the port") << "ftp://h.example:990/f" << false << 990 << "ftp://h.example:990/f";
}

void TestUrlModel::secureScheme()
{
    QFETCH(QString, url);
    const UrlFields f = ParseURL(url, {});
    QCOMPARE(f.HTTPMODE, !url.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive));
    QTEST(f.secure, "secure");
    QTEST(f.intPort, "port");
    QTEST(ComposeURL(f), "composed");
}

void TestUrlModel::composeRoundTrip()
{
    QFETCH(QString, url);
    const UrlFields once = ParseURL(url, {});
    const UrlFields twice = ParseURL(ComposeURL(once), {});
    QCOMPARE(twice, once);
}

void TestUrlModel::findLogin_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("first matching row wins") << "ftp.login.example" << "alice" << "s3cret";
    QTest::newRow("case of host ignored") << "WEB.login.example" << "webuser" << "webpass";
    QTest::newRow("no match") << "other.example" << "" << "";
    QTest::newRow("prefix is no match") << "ftp.login" << "" << "";
    QTest::newRow("empty server") << "" << "" << "";
}

void TestUrlModel::findLogin()
{
    QFETCH(QString, server);
    const LoginCredentials login = FindLogin(server, Logins);
    QTEST(login.user, "user");
    QTEST(login.password, "password");
}

void TestUrlModel::formatSize_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0.0 << "en_US" << "0 Bytes";
    QTest::newRow("1023") << 1023.0 << "en_US" << "1023 Bytes";
    QTest::newRow("fractional rate") << 512.5 << "en_US" << "512.5 Bytes";
    QTest::newRow("1024") << 1024.0 << "en_US" << "1.00 KB";
    QTest::newRow("1536") << 1536.0 << "en_US" << "1.50 KB";
    QTest::newRow("1048576 still KB") << 1048576.0 << "en_US" << "1024.00 KB";
    QTest::newRow("1048577") << 1048577.0 << "en_US" << "1.00 MB";
    QTest::newRow("3145728") << 3145728.0 << "en_US" << "3.00 MB";
    QTest::newRow("5 GiB grouped") << 5368709120.0 << "en_US" << "5,120.00 MB";
    QTest::newRow("german KB") << 1536.0 << "de_DE" << "1,50 KB";
    QTest::newRow("german MB") << 5368709120.0 << "de_DE" << "5.120,00 MB";
    QTest::newRow("german bytes") << 1023.0 << "de_DE" << "1023 Bytes";
    QTest::newRow("C locale MB") << 5368709120.0 << "C" << "5,120.00 MB";
    QTest::newRow("C locale KB") << 2048.0 << "C" << "2.00 KB";
    QTest::newRow("not a number") << std::nan("") << "en_US" << "0 Bytes";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "en_US" << "0 Bytes";
}

void TestUrlModel::formatSize()
{
    QFETCH(double, bytes);
    QFETCH(QString, locale);
    QTEST(FormatSize(bytes, QLocale(locale)), "expected");
}

void TestUrlModel::formatSizeIntegral()
{
    const QLocale us(QStringLiteral("en_US"));
    QCOMPARE(FormatSize(1023, us), QStringLiteral("1023 Bytes"));
    QCOMPARE(FormatSize(qint64(2147483648LL), us), QStringLiteral("2,048.00 MB"));
    QCOMPARE(FormatSize(qint64(4398046511104LL), us), QStringLiteral("4,194,304.00 MB"));
}

void TestUrlModel::formatTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("59.7") << 59.7 << "00:00:59";
    QTest::newRow("60") << 60.0 << "00:01:00";
    QTest::newRow("65") << 65.0 << "00:01:05";
    QTest::newRow("3725") << 3725.0 << "01:02:05";
    QTest::newRow("zero") << 0.0 << "00:00:00";
    QTest::newRow("negative") << -5.0 << "00:00:00";
    QTest::newRow("one day") << 86400.0 << "24:00:00";
    QTest::newRow("over a day") << 90061.9 << "25:01:01";
    QTest::newRow("longest shown") << 1e12 << "99999:59:59";
    QTest::newRow("not a number") << std::nan("") << "00:00:00";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "00:00:00";
}

void TestUrlModel::formatTime()
{
    QFETCH(double, seconds);
    QTEST(FormatTime(seconds), "expected");
}

void TestUrlModel::fileExistsLen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString full = dir.filePath(QStringLiteral("full.bin"));
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    QFile f(full);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    QFile e(empty);
    QVERIFY(e.open(QIODevice::WriteOnly));
    e.close();

    QVERIFY(FileExistsLen(full));
    QVERIFY(FileExistsLen(empty));
    QVERIFY(!FileExistsLen(dir.filePath(QStringLiteral("missing.bin"))));
    QVERIFY(!FileExistsLen(dir.path()));
    QVERIFY(!FileExistsLen(QString()));
}

QTEST_GUILESS_MAIN(TestUrlModel)
#include "tst_urlmodel.moc"
