// The built corvane-cli against a real vsftpd on loopback: byte-identical
// get and put in passive and active mode, resume both ways, recursive get and
// put of a tree with empty folders and awkward names, the remote commands,
// the listing format, failures reported on
// standard error; and an abort during a large transfer through the
// component itself.
#include "ftpclient/ftpcomponent.h"

#include "ftpservers.h"
#include "pyftpdserver.h"
#include "socksserver.h"
#include "platform/tlssocketfactory.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <vector>

namespace {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<quint32> words(size_t(size / 4 + 1));
    random.fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), size);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file (relative path -> content) and every folder (relative path ->
// "<dir>") under root.
std::map<QString, QByteArray> snapshot(const QString &root)
{
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        tree[rel] = fi.isDir() ? QByteArray("<dir>") : readAll(fi.filePath());
    }
    return tree;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCorvaneCli : public QObject {
    Q_OBJECT

    VsftpdServer m_server;
    DanteServer m_dante;
    QTemporaryDir m_local;

    Run cli(const QStringList &arguments)
    {
        QProcess process;
        process.start(qEnvironmentVariable("SUITE_BIN_DIR") + QStringLiteral("/corvane-cli"), arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        process.waitForFinished(5000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    QString url(const QString &path = {}) const
    {
        return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(m_server.port()).arg(path);
    }
    QString local(const QString &name) const { return m_local.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_server.isInstalled()) {
            if (realServersRequired())
                QFAIL(qPrintable(m_server.missingMessage()));
            QSKIP(qPrintable(m_server.missingMessage()));
        }
        m_server.setWritableArea(true);
        QVERIFY(m_server.addFile(QStringLiteral("pub/empty.bin"), QByteArray()));
        QVERIFY(m_server.addFile(QStringLiteral("pub/one.bin"), QByteArray("x")));
        QVERIFY(m_server.addFile(QStringLiteral("pub/mib.bin"), randomBytes(1 << 20, 1)));
        QVERIFY(m_server.addFile(QStringLiteral("pub/large.bin"), randomBytes(100 << 20, 2)));
        // A tree of 200 files: nested folders, empty ones, names with
        // spaces and non-ASCII characters.
        for (int i = 0; i < 200; ++i) {
            const QString folder = i % 4 == 0   ? QStringLiteral("tree")
                                   : i % 4 == 1 ? QStringLiteral("tree/sub folder")
                                   : i % 4 == 2 ? QStringLiteral("tree/sub folder/größe ü")
                                                : QStringLiteral("tree/日本");
            const QString name = i % 3 == 0 ? QStringLiteral("file %1.txt").arg(i) : QStringLiteral("é%1.dat").arg(i);
            QVERIFY(m_server.addFile(folder + u'/' + name, randomBytes(i * 37, quint32(100 + i))));
        }
        for (const QString &empty : {QStringLiteral("tree/empty"), QStringLiteral("tree/sub folder/also empty")}) {
            const QString path = QDir(m_server.rootPath()).filePath(empty);
            QVERIFY(QDir().mkpath(path));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    // A file down and up again, byte for byte, and each a second time over
    // the existing target, which becomes a copy again.
    void getAndPutAreByteIdentical_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mode");
        QTest::newRow("0 B passive") << QStringLiteral("empty.bin") << QStringLiteral("--passive");
        QTest::newRow("1 MiB active") << QStringLiteral("mib.bin") << QStringLiteral("--active");
        QTest::newRow("100 MiB passive") << QStringLiteral("large.bin") << QStringLiteral("--passive");
    }

    void getAndPutAreByteIdentical()
    {
        QFETCH(QString, name);
        QFETCH(QString, mode);
        const QByteArray original = readAll(QDir(m_server.rootPath()).filePath(QStringLiteral("pub/") + name));
        const QString down = local(mode.mid(2) + u'-' + name);
        const QString remote = VsftpdServer::uploadFolder() + u'/' + name;
        const QString up = QDir(m_server.uploadPath()).filePath(name);
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                QFile f(down);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("stale content that is longer than one byte");
            }
            const Run get = cli({mode, url(QStringLiteral("pub")), QStringLiteral("get"), name, down});
            QVERIFY2(get.exitCode == 0, get.err.constData());
            QVERIFY(readAll(down) == original);
            const Run put = cli({mode, url(), QStringLiteral("put"), down, remote});
            QVERIFY2(put.exitCode == 0, put.err.constData());
            QVERIFY(readAll(up) == original);
        }
        QFile::remove(down);
        QFile::remove(up);
    }

    // --resume continues from the target's size: a first part that differs
    // from the source shows it was not sent again. Without a target the
    // whole file goes.
    void resumeContinuesFromTheTargetSize_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<int>("firstPart"); // bytes already at the target, -1: no target
        QTest::newRow("get") << false << 300000;
        QTest::newRow("put") << true << 250000;
        QTest::newRow("put, nothing on the server") << true << -1;
    }

    void resumeContinuesFromTheTargetSize()
    {
        QFETCH(bool, sending);
        QFETCH(int, firstPart);
        const QByteArray source = randomBytes(700000, 9);
        const QString name = QStringLiteral("resume-%1-%2.bin").arg(sending).arg(firstPart);
        const QString remote = VsftpdServer::uploadFolder() + u'/' + name;
        const QString onServer = QDir(m_server.uploadPath()).filePath(name);
        const QByteArray head(std::max(firstPart, 0), 'Z');
        QFile localFile(local(name));
        QVERIFY(localFile.open(QIODevice::WriteOnly));
        localFile.write(sending ? source : head);
        localFile.close();
        if (!sending)
            QVERIFY(m_server.addFile(remote, source));
        else if (firstPart >= 0)
            QVERIFY(m_server.addFile(remote, head));
        const QStringList transfer = sending ? QStringList{QStringLiteral("put"), QStringLiteral("--resume"), local(name), remote}
                                             : QStringList{QStringLiteral("get"), QStringLiteral("--resume"), remote, local(name)};
        const Run r = cli(QStringList{url()} + transfer);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(readAll(sending ? onServer : local(name)), head + source.mid(head.size()));
        if (!sending)
            QVERIFY(m_server.log().contains("REST " + QByteArray::number(firstPart)));
    }

    void recursiveGetCopiesTheTree()
    {
        const QString target = local(QStringLiteral("new/tree copy"));
        const Run r = cli({url(), QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("tree"), target});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const auto expected = snapshot(QDir(m_server.rootPath()).filePath(QStringLiteral("tree")));
        QCOMPARE(expected.size(), size_t(200 + 5));
        const auto copied = snapshot(target);
        QCOMPARE(copied.size(), expected.size());
        QVERIFY(copied == expected);
    }

    void asciiTypeCarriesCrLfOnTheWire()
    {
        // vsftpd stores and serves ASCII-type bytes as they are, so the
        // server's file shows what went over the wire.
        QFile f(local(QStringLiteral("lines.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("one\ntwo\r\nthree\n");
        f.close();
        const QString remote = VsftpdServer::uploadFolder() + QStringLiteral("/lines.txt");
        const Run put = cli({QStringLiteral("--ascii"), url(), QStringLiteral("put"), f.fileName(), remote});
        QVERIFY2(put.exitCode == 0, put.err.constData());
        QCOMPARE(readAll(QDir(m_server.uploadPath()).filePath(QStringLiteral("lines.txt"))),
                 QByteArray("one\r\ntwo\r\nthree\r\n"));
        const Run get =
            cli({QStringLiteral("--ascii"), url(), QStringLiteral("get"), remote, local(QStringLiteral("back.txt"))});
        QVERIFY2(get.exitCode == 0, get.err.constData());
        QCOMPARE(readAll(local(QStringLiteral("back.txt"))), QByteArray("one\ntwo\nthree\n"));
        const Run binary = cli({url(), QStringLiteral("get"), remote, local(QStringLiteral("raw.txt"))});
        QVERIFY2(binary.exitCode == 0, binary.err.constData());
        QCOMPARE(readAll(local(QStringLiteral("raw.txt"))), QByteArray("one\r\ntwo\r\nthree\r\n"));
    }

    void recursivePutCopiesTheTreeAndRemoteCommandsWork()
    {
        // The local tree: the server's own tree, copied on disk.
        const QString source = local(QStringLiteral("put source"));
        const QString serverTree = QDir(m_server.rootPath()).filePath(QStringLiteral("tree"));
        const auto expected = snapshot(serverTree);
        for (const auto &[rel, content] : expected) {
            const QString path = QDir(source).filePath(rel);
            if (content == "<dir>") {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QString remote = VsftpdServer::uploadFolder() + QStringLiteral("/tree up");
        const Run r = cli({url(), QStringLiteral("put"), QStringLiteral("-r"), source, remote});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString onServer = QDir(m_server.uploadPath()).filePath(QStringLiteral("tree up"));
        QVERIFY(snapshot(onServer) == expected);
        // Again into the existing folder: still a copy.
        QCOMPARE(cli({url(), QStringLiteral("put"), QStringLiteral("-r"), source, remote}).exitCode, 0);
        QVERIFY(snapshot(onServer) == expected);

        // The other commands, each checked on disk.
        const QDir area(m_server.uploadPath());
        const struct {
            QStringList args;
            const char *path;
            bool exists;
        } commands[] = {
            {{QStringLiteral("mkdir"), QStringLiteral("made")}, "made", true},
            {{QStringLiteral("rename"), QStringLiteral("made"), QStringLiteral("renamed")}, "renamed", true},
            {{QStringLiteral("rmdir"), QStringLiteral("renamed")}, "renamed", false},
            {{QStringLiteral("rm"), QStringLiteral("resume-1--1.bin")}, "resume-1--1.bin", false},
            {{QStringLiteral("rm"), QStringLiteral("-r"), QStringLiteral("tree up")}, "tree up", false},
        };
        for (const auto &command : commands) {
            const Run run = cli(QStringList{url(VsftpdServer::uploadFolder())} + command.args);
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QCOMPARE(QFileInfo::exists(area.filePath(QString::fromUtf8(command.path))), command.exists);
        }
        const Run quote = cli({url(), QStringLiteral("quote"), QStringLiteral("NOOP")});
        QCOMPARE(quote.exitCode, 0);
        QVERIFY2(quote.out.startsWith("200"), quote.out.constData());
    }

    void throughSocksProxies_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("mode");
        QTest::newRow("socks4 passive") << QStringLiteral("--socks4") << QStringLiteral("--passive");
        QTest::newRow("socks5 active") << QStringLiteral("--socks5") << QStringLiteral("--active");
    }

    void throughSocksProxies()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, mode);
        if (!m_dante.isInstalled()) {
            if (realServersRequired())
                QFAIL(qPrintable(m_dante.missingMessage()));
            QSKIP(qPrintable(m_dante.missingMessage()));
        }
        if (!m_dante.isRunning())
            QVERIFY2(m_dante.start(), qPrintable(m_dante.errorString()));
        const QString target = local(QStringLiteral("proxied-%1%2.bin").arg(proxy.mid(2), mode.mid(2)));
        const QString via = QStringLiteral("127.0.0.1:%1").arg(m_dante.port());
        const Run r = cli({proxy, via, mode, url(QStringLiteral("pub")), QStringLiteral("get"),
                           QStringLiteral("mib.bin"), target});
        QVERIFY2(r.exitCode == 0, (r.err + m_dante.log()).constData());
        QCOMPARE(readAll(target), readAll(QDir(m_server.rootPath()).filePath(QStringLiteral("pub/mib.bin"))));
        const Run ls = cli({proxy, via, mode, url(QStringLiteral("pub")), QStringLiteral("ls")});
        QVERIFY2(ls.exitCode == 0, ls.err.constData());
        QVERIFY(ls.out.contains("\tmib.bin\n"));
        // The connections went through the proxy.
        QTRY_VERIFY_WITH_TIMEOUT(m_dante.log().contains(QByteArray::number(m_server.port())), 5000);
    }

    void encryptedSessions_data()
    {
        QTest::addColumn<int>("tls");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("explicit") << int(VsftpdServer::Tls::Explicit) << true;
        QTest::newRow("implicit") << int(VsftpdServer::Tls::Implicit) << true;
        QTest::newRow("explicit, unknown issuer") << int(VsftpdServer::Tls::Explicit) << false;
    }

    void encryptedSessions()
    {
        QFETCH(int, tls);
        QFETCH(bool, trusted);
        VsftpdServer server;
        const auto mode = VsftpdServer::Tls(tls);
        server.setTls(mode);
        server.setTlsRequired(true);
        const QByteArray content = randomBytes(300000, 77);
        QVERIFY(server.addFile(QStringLiteral("pub/secret.bin"), content));
        SUITE_START_SERVER(server);
        QStringList args;
        if (mode == VsftpdServer::Tls::Explicit)
            args << QStringLiteral("--explicit-tls");
        if (trusted)
            args << QStringLiteral("--cacert") << server.caFile();
        const QString target = local(QStringLiteral("tls-%1-%2.bin").arg(tls).arg(trusted));
        const Run r = cli(args + QStringList{server.url(QStringLiteral("pub")), QStringLiteral("get"),
                                             QStringLiteral("secret.bin"), target});
        if (!trusted) {
            // Nothing turns the check off, and nobody is asked.
            QVERIFY(r.exitCode != 0);
            QVERIFY2(r.err.contains("0x80042007"), r.err.constData());
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(readAll(target), content);
        const Run ls = cli(args + QStringList{server.url(QStringLiteral("pub")), QStringLiteral("ls")});
        QVERIFY2(ls.exitCode == 0, ls.err.constData());
        QVERIFY(ls.out.endsWith("\tsecret.bin\n"));
    }

    // pyftpdlib: a named user whose password needs escaping in the URL,
    // MLSD listings, and every transfer command.
    void namedUserOnPyftpdlib()
    {
        PyftpdlibServer server;
        const QString home = server.addUser(QStringLiteral("alice"), QStringLiteral("p@ss wörd"));
        const QByteArray content = randomBytes(500000, 5);
        QVERIFY(server.addFile(QStringLiteral("alice"), QStringLiteral("pub/a.bin"), content));
        SUITE_START_SERVER(server);
        const QString base = QStringLiteral("ftp://alice:p%40ss%20w%C3%B6rd@127.0.0.1:%1/").arg(server.port());

        const Run ls = cli({base + QStringLiteral("pub"), QStringLiteral("ls")});
        QVERIFY2(ls.exitCode == 0, ls.err.constData());
        const QRegularExpression line(QStringLiteral("^F\t500000\t\\d{4}-.*\ta.bin\n$"));
        QVERIFY2(QString::fromUtf8(ls.out).contains(line), ls.out.constData());
        QVERIFY(server.log().contains("MLSD"));

        const Run get =
            cli({base, QStringLiteral("get"), QStringLiteral("pub/a.bin"), local(QStringLiteral("py.bin"))});
        QVERIFY2(get.exitCode == 0, get.err.constData());
        QCOMPARE(readAll(local(QStringLiteral("py.bin"))), content);
        const Run put = cli({base, QStringLiteral("put"), local(QStringLiteral("py.bin")), QStringLiteral("back.bin")});
        QVERIFY2(put.exitCode == 0, put.err.constData());
        QCOMPARE(readAll(QDir(home).filePath(QStringLiteral("back.bin"))), content);

        // A tree there and back again.
        const QString source = local(QStringLiteral("py tree"));
        const QStringList files{QStringLiteral("a b/ü.txt"), QStringLiteral("a b/c/d.txt"), QStringLiteral("e.txt")};
        for (const QString &rel : files) {
            QVERIFY(QDir().mkpath(QFileInfo(QDir(source).filePath(rel)).path()));
            QFile f(QDir(source).filePath(rel));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(rel.toUtf8());
        }
        QVERIFY(QDir().mkpath(QDir(source).filePath(QStringLiteral("empty"))));
        QCOMPARE(cli({base, QStringLiteral("put"), QStringLiteral("-r"), source, QStringLiteral("up")}).exitCode, 0);
        QVERIFY(snapshot(QDir(home).filePath(QStringLiteral("up"))) == snapshot(source));
        const QString back = local(QStringLiteral("py back"));
        QCOMPARE(cli({base, QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("up"), back}).exitCode, 0);
        QVERIFY(snapshot(back) == snapshot(source));
        QCOMPARE(cli({base, QStringLiteral("rm"), QStringLiteral("-r"), QStringLiteral("up")}).exitCode, 0);
        QVERIFY(!QFileInfo::exists(QDir(home).filePath(QStringLiteral("up"))));

        // A wrong password ends the run; nobody is asked for another.
        const Run wrong =
            cli({QStringLiteral("ftp://alice:nope@127.0.0.1:%1/").arg(server.port()), QStringLiteral("ls")});
        QVERIFY(wrong.exitCode != 0);
        QVERIFY2(wrong.err.contains("530"), wrong.err.constData());
    }

    void listingLines()
    {
        const Run r = cli({url(QStringLiteral("pub")), QStringLiteral("ls")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        const QRegularExpression shape(
            QStringLiteral("^([FDL])\t(\\d+)\t(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\t(.+)$"));
        QStringList seen;
        for (const QString &line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            seen.append(m.captured(1) + u' ' + m.captured(2) + u' ' + m.captured(4));
        }
        seen.sort();
        QCOMPARE(seen, QStringList({QStringLiteral("F 0 empty.bin"), QStringLiteral("F 1 one.bin"),
                                    QStringLiteral("F 1048576 mib.bin"), QStringLiteral("F 104857600 large.bin")}));
        const Run tree = cli({url(), QStringLiteral("ls"), QStringLiteral("tree")});
        QVERIFY2(tree.exitCode == 0, tree.err.constData());
        QVERIFY(tree.out.contains("D\t"));
        QVERIFY(tree.out.contains("\tsub folder\n"));
        QVERIFY(tree.out.contains("\t日本\n"));
        // A name or a mask in a folder lists the entries it matches.
        const Run masked = cli({url(), QStringLiteral("ls"), QStringLiteral("pub/*.bin")});
        QVERIFY2(masked.exitCode == 0, masked.err.constData());
        QCOMPARE(masked.out.count('\n'), 4);
        const Run one = cli({url(), QStringLiteral("ls"), QStringLiteral("pub/one.bin")});
        QVERIFY2(one.exitCode == 0, one.err.constData());
        QVERIFY(one.out.startsWith("F\t1\t") && one.out.endsWith("\tone.bin\n"));
    }

    void failuresExitNonZeroWithTheReason_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("reason");
        const QString cwdUrl = url();
        QTest::newRow("missing file") << QStringList{cwdUrl, "get", "pub/none.bin", local("none.bin")}
                                      << QByteArray("550");
        QTest::newRow("missing folder") << QStringList{url(QStringLiteral("nowhere")), "ls"} << QByteArray("550");
        QTest::newRow("ls of nothing") << QStringList{cwdUrl, "ls", "pub/none*"} << QByteArray("no such file");
        QTest::newRow("refused write") << QStringList{cwdUrl, "mkdir", "new"} << QByteArray("550");
        QTest::newRow("nobody listening")
            << QStringList{QStringLiteral("ftp://127.0.0.1:%1/").arg(freeLoopbackPort()), "ls"}
            << QByteArray("connect");
        QTest::newRow("usage") << QStringList{cwdUrl, "fetch"} << QByteArray("Usage: corvane-cli");
    }

    void failuresExitNonZeroWithTheReason()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reason);
        const Run r = cli(args);
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains(reason), r.err.constData());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("none.bin"))));
    }

    // The replacing question of a folder transfer: the answer decides, and a
    // kept file is reported as skipped.
    void folderTransfersAskBeforeReplacing_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("replace");
        QTest::newRow("send, keep") << true << false;
        QTest::newRow("send, replace") << true << true;
        QTest::newRow("receive, keep") << false << false;
        QTest::newRow("receive, replace") << false << true;
    }

    void folderTransfersAskBeforeReplacing()
    {
        QFETCH(bool, sending);
        QFETCH(bool, replace);
        const QString folder = QStringLiteral("ask-%1-%2").arg(sending).arg(replace);
        const QString localFolder = local(folder);
        QVERIFY(QDir().mkpath(localFolder));
        const auto put = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // The same two names on both sides; "new.txt" only on the source side.
        const QString remoteRel = VsftpdServer::uploadFolder() + u'/' + folder;
        QVERIFY(m_server.addFile(remoteRel + QStringLiteral("/same.txt"), sending ? "target" : "source"));
        QVERIFY(put(QDir(localFolder).filePath(QStringLiteral("same.txt")), sending ? "source" : "target"));
        if (sending)
            QVERIFY(put(QDir(localFolder).filePath(QStringLiteral("new.txt")), "fresh"));
        else
            QVERIFY(m_server.addFile(remoteRel + QStringLiteral("/new.txt"), "fresh"));

        FtpComponent c(std::make_shared<TlsSocketFactory>());
        c.serverAddress = QStringLiteral("127.0.0.1");
        c.serverPort = m_server.port();
        QStringList asked, skipped;
        QObject::connect(&c, &FtpComponent::replacingFile, &c, [&](const QString &name, bool *answer) {
            asked.append(QFileInfo(name).fileName());
            *answer = replace;
        });
        QObject::connect(&c, &FtpComponent::skippingFile, &c,
                         [&](const QString &name, const QString &, int) { skipped.append(name); });
        QVERIFY(c.connectToServer());
        QString before;
        QVERIFY(c.currentFolder(before));
        QVERIFY2(sending ? c.sendFiles(localFolder + QStringLiteral("/*"), remoteRel, true, true)
                         : c.receiveFiles(remoteRel + QStringLiteral("/*"), localFolder, true),
                 qPrintable(c.lastError().description));
        QCOMPARE(asked, QStringList{QStringLiteral("same.txt")});
        QCOMPARE(skipped, replace ? QStringList() : QStringList{QStringLiteral("same.txt")});
        const QString targetFolder = sending ? QDir(m_server.uploadPath()).filePath(folder) : localFolder;
        QCOMPARE(readAll(QDir(targetFolder).filePath(QStringLiteral("same.txt"))),
                 QByteArray(replace ? "source" : "target"));
        QCOMPARE(readAll(QDir(targetFolder).filePath(QStringLiteral("new.txt"))), QByteArray("fresh"));
        // The remote side is back in the folder the call started in.
        QString now;
        QVERIFY(c.currentFolder(now));
        QCOMPARE(now, before);
    }

    void abortDuringALargeTransferKeepsTheSession()
    {
        FtpComponent c(std::make_shared<TlsSocketFactory>());
        c.serverAddress = QStringLiteral("127.0.0.1");
        c.serverPort = m_server.port();
        QVERIFY2(c.connectToServer(), qPrintable(c.lastError().description));
        QElapsedTimer sinceAbort;
        qint64 doneAtAbort = 0;
        QObject::connect(&c, &FtpComponent::transferStatus, &c,
                         [&](const QString &, const QString &, qint64, qint64 done) {
            if (!sinceAbort.isValid() && done >= (1 << 20)) {
                doneAtAbort = done;
                sinceAbort.start();
                c.setAbort(true);
            }
        });
        const QString target = local(QStringLiteral("large.bin"));
        QVERIFY(!c.receiveFile(QStringLiteral("pub/large.bin"), 0, target));
        QCOMPARE(c.lastError().number, FtpErrors::Aborted);
        QVERIFY(sinceAbort.isValid());
        QVERIFY2(sinceAbort.elapsed() < 1000, qPrintable(QString::number(sinceAbort.elapsed())));
        QVERIFY(QFileInfo(target).size() < (100 << 20));
        QVERIFY(doneAtAbort > 0);
        // The same session goes on.
        QVERIFY2(c.receiveFile(QStringLiteral("pub/one.bin"), 0, local(QStringLiteral("after.bin"))),
                 qPrintable(c.lastError().description));
        QCOMPARE(readAll(local(QStringLiteral("after.bin"))), QByteArray("x"));
        QVERIFY(c.disconnectFromServer());
    }
};

QTEST_GUILESS_MAIN(TestCorvaneCli)
#include "tst_corvanecli.moc"
