// corvane-cli's argument parsing: what each command line becomes, and the
// lines that are refused.
#include "ftpclient/clicommand.h"

#include <QTest>

Q_DECLARE_METATYPE(FtpSecurity)

class TestCliCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // a summary of the parsed options
        const auto row = [](const char *name, const QString &line, const QString &expected) {
            QTest::newRow(name) << line.split(u' ') << expected;
        };
        // host|port|user|password|folder|security|passive|ascii|proxy|command|resume|recursive|args
        row("anonymous ls", QStringLiteral("ftp://127.0.0.1 ls"),
            QStringLiteral("127.0.0.1|21||||0|1|0|0|ls|0|0|"));
        row("user, password, port, folder",
            QStringLiteral("ftp://joe:p%40ss@example.org:2121/pub/in%20coming/ get a.bin /tmp/a.bin"),
            QStringLiteral("example.org|2121|joe|p@ss|pub/in coming|0|1|0|0|get|0|0|a.bin,/tmp/a.bin"));
        row("absolute folder", QStringLiteral("ftp://h//srv/ftp ls sub"),
            QStringLiteral("h|21|||/srv/ftp|0|1|0|0|ls|0|0|sub"));
        row("implicit tls", QStringLiteral("ftps://h put --resume a b"),
            QStringLiteral("h|990||||2|1|0|0|put|1|0|a,b"));
        row("explicit tls, active, ascii", QStringLiteral("--explicit-tls --active --ascii ftp://h get -r d l"),
            QStringLiteral("h|21||||1|0|1|0|get|0|1|d,l"));
        row("socks5 with credentials",
            QStringLiteral("--socks5 127.0.0.1:1080 --proxy-user u --proxy-pass p ftp://h mkdir x"),
            QStringLiteral("h|21||||0|1|0|5:127.0.0.1:1080:u:p|mkdir|0|0|x"));
        row("socks4", QStringLiteral("--socks4 [::1]:9050 ftp://h rm -r d"),
            QStringLiteral("h|21||||0|1|0|4:::1:9050::|rm|0|1|d"));
        row("quote joins the line", QStringLiteral("ftp://h quote SITE CHMOD 644 f"),
            QStringLiteral("h|21||||0|1|0|0|quote|0|0|SITE CHMOD 644 f"));
        row("cacert and binary", QStringLiteral("--cacert ca.pem --binary ftp://h rename a b"),
            QStringLiteral("h|21||||0|1|0|0|rename|0|0|a,b"));
    }

    void accepted()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const CliParse parsed = parseCliArguments(args);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        const CliOptions &o = *parsed.options;
        const QString proxy = o.proxyType == 0 ? QStringLiteral("0")
                                               : QStringLiteral("%1:%2:%3:%4:%5")
                                                     .arg(o.proxyType)
                                                     .arg(o.proxyHost)
                                                     .arg(o.proxyPort)
                                                     .arg(o.proxyUser, o.proxyPassword);
        const QString summary = QStringList{o.host,
                                            QString::number(o.port),
                                            o.user,
                                            o.password,
                                            o.folder,
                                            QString::number(int(o.security)),
                                            QString::number(o.passive),
                                            QString::number(o.ascii),
                                            proxy,
                                            o.command,
                                            QString::number(o.resume),
                                            QString::number(o.recursive),
                                            o.arguments.join(u',')}
                                    .join(u'|');
        QCOMPARE(summary, expected);
        if (args.contains(QStringLiteral("--cacert")))
            QCOMPARE(o.caCertificates, QStringList{QStringLiteral("ca.pem")});
    }

    void refused_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason"); // a word of the error
        QTest::newRow("no url") << QStringLiteral("--passive") << QStringLiteral("URL");
        QTest::newRow("http url") << QStringLiteral("http://h ls") << QStringLiteral("ftp://");
        QTest::newRow("port 0") << QStringLiteral("ftp://h:0 ls") << QStringLiteral("port");
        QTest::newRow("port too big") << QStringLiteral("ftp://h:65536 ls") << QStringLiteral("ftp://");
        QTest::newRow("no command") << QStringLiteral("ftp://h") << QStringLiteral("command");
        QTest::newRow("unknown command") << QStringLiteral("ftp://h chmod 1 f") << QStringLiteral("chmod");
        QTest::newRow("get one arg") << QStringLiteral("ftp://h get a") << QStringLiteral("arguments");
        QTest::newRow("rm two args") << QStringLiteral("ftp://h rm a b") << QStringLiteral("arguments");
        QTest::newRow("ls --resume") << QStringLiteral("ftp://h ls --resume") << QStringLiteral("--resume");
        QTest::newRow("mkdir -r") << QStringLiteral("ftp://h mkdir -r a") << QStringLiteral("-r");
        QTest::newRow("resume and recursive") << QStringLiteral("ftp://h get --resume -r a b")
                                              << QStringLiteral("exclude");
        QTest::newRow("option after url") << QStringLiteral("ftp://h --active ls") << QStringLiteral("command");
        QTest::newRow("passive and active") << QStringLiteral("--passive --active ftp://h ls")
                                            << QStringLiteral("exclude");
        QTest::newRow("two proxies") << QStringLiteral("--socks4 a:1 --socks5 b:2 ftp://h ls")
                                     << QStringLiteral("only one");
        QTest::newRow("proxy without port") << QStringLiteral("--socks5 a ftp://h ls") << QStringLiteral("HOST:PORT");
        QTest::newRow("proxy user with socks4") << QStringLiteral("--socks4 a:1 --proxy-user u ftp://h ls")
                                                << QStringLiteral("--socks5");
        QTest::newRow("explicit with ftps") << QStringLiteral("--explicit-tls ftps://h ls")
                                            << QStringLiteral("implicit");
        QTest::newRow("cacert without file") << QStringLiteral("--cacert") << QStringLiteral("file");
        QTest::newRow("unknown option") << QStringLiteral("--insecure ftp://h ls") << QStringLiteral("--insecure");
    }

    void refused()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        const CliParse parsed = parseCliArguments(line.split(u' '));
        QVERIFY(!parsed.options);
        QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
    }
};

QTEST_GUILESS_MAIN(TestCliCommand)
#include "tst_clicommand.moc"
