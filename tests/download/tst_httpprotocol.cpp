#include "download/httpprotocol.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

HttpResponseHeader headerOf(const QByteArray &text)
{
    const std::optional<HttpResponseHeader> header = HttpResponseHeader::parse(text);
    if (!header)
        qFatal("test header does not parse: %s", text.constData());
    return *header;
}

// Captions that show which identifier was looked up.
QString taggedCaption(const QString &id, const QString &defaultText)
{
    return id + QLatin1Char('|') + defaultText;
}

const QByteArray TrickyBody = "GIF89a\r\nLocation: http://elsewhere.example/\r\ncontent-type: text/html\r\n\r\n"
                              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nend";

} // namespace

class TestHttpProtocol : public QObject {
    Q_OBJECT

private slots:
    void statusCode_data();
    void statusCode();
    void headerValue_data();
    void headerValue();

    void parserSplitAnywhere_data();
    void parserSplitAnywhere();
    void parserWaitsForBlankLine();
    void parserHeaderLimit_data();
    void parserHeaderLimit();
    void parserRejectsNonHttp_data();
    void parserRejectsNonHttp();
    void parserBodyAfterHeader();
    void parserReset();
    void foldedAndRepeatedFields();

    void contentRange_data();
    void contentRange();
    void contentLength_data();
    void contentLength();
    void conflictingContentLengths();

    void requests_data();
    void requests();
    void connectTarget_data();
    void connectTarget();

    void base64MatchesReference_data();
    void base64MatchesReference();
    void base64RandomInputs();

    void getError_data();
    void getError();

    void probeDecision_data();
    void probeDecision();

    void nextRedirect_data();
    void nextRedirect();
    void resolveLocation_data();
    void resolveLocation();

    void findSrcUrl_data();
    void findSrcUrl();

    void dataAcceptance_data();
    void dataAcceptance();
    void clipToWanted_data();
    void clipToWanted();
    void rangeBodyWrittenExactly();

    void chunkedDecoder_data();
    void chunkedDecoder();
};

void TestHttpProtocol::statusCode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("code");

    QTest::newRow("partial") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\n\r\n") << 206;
    QTest::newRow("http 1.0") << QByteArray("HTTP/1.0 404 Not Found") << 404;
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 200\r\n") << 200;
    QTest::newRow("leading line break") << QByteArray("\r\nHTTP/1.1 301 Moved\r\n") << 301;
    QTest::newRow("four digits") << QByteArray("HTTP/1.1 2000 Odd\r\n") << 0;
    QTest::newRow("two digits") << QByteArray("HTTP/1.1 20 Odd\r\n") << 0;
    QTest::newRow("letters") << QByteArray("HTTP/1.1 abc Odd\r\n") << 0;
    QTest::newRow("not http") << QByteArray("FTP/1.1 200 OK\r\n") << 0;
    QTest::newRow("garbage with number") << QByteArray("hello 200 world") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestHttpProtocol::statusCode()
{
    QFETCH(QByteArray, text);
    QTEST(GetStatusCode(text), "code");
}

void TestHttpProtocol::headerValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nlocation:   /next  \r\n"
                             "X-Content-Length: 9\r\nContent-Type:\ttext/plain\r\n\r\n"
                             "Server: in-the-body\r\n";
    QTest::newRow("exact name with colon") << reply << QByteArray("Content-Length:") << QByteArray("1234");
    QTest::newRow("name without colon") << reply << QByteArray("Content-Length") << QByteArray("1234");
    QTest::newRow("lower case name asked") << reply << QByteArray("content-length:") << QByteArray("1234");
    QTest::newRow("lower case name sent") << reply << QByteArray("Location:") << QByteArray("/next");
    QTest::newRow("tab after colon") << reply << QByteArray("Content-Type") << QByteArray("text/plain");
    QTest::newRow("name inside another name") << QByteArray("HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\n\r\n")
                                              << QByteArray("Content-Length:") << QByteArray();
    QTest::newRow("body not searched") << reply << QByteArray("Server:") << QByteArray();
    QTest::newRow("absent") << reply << QByteArray("ETag") << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray("Location:") << QByteArray();
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 302 Found\nLocation: /a\nServer: x\n\n")
                                     << QByteArray("location") << QByteArray("/a");
    QTest::newRow("first of two") << QByteArray("HTTP/1.1 200 OK\r\nVia: one\r\nVia: two\r\n\r\n")
                                  << QByteArray("Via") << QByteArray("one");
    QTest::newRow("value ends at text end") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 77")
                                            << QByteArray("Content-Length:") << QByteArray("77");
}

void TestHttpProtocol::headerValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, name);
    QTEST(HeaderValue(text, name), "value");
}

void TestHttpProtocol::parserSplitAnywhere_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("lengthValue");
    QTest::addColumn<QByteArray>("headerText");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("crlf with tricky body")
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 107\r\n\r\n")
               + TrickyBody
        << 206 << QByteArray("107")
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 107")
        << TrickyBody;
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\ncontent-length: 4\n\nbody") << 200
                                     << QByteArray("4") << QByteArray("HTTP/1.1 200 OK\ncontent-length: 4")
                                     << QByteArray("body");
    QTest::newRow("mixed line ends") << QByteArray("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2\n\r\nok") << 200
                                     << QByteArray("2") << QByteArray("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2")
                                     << QByteArray("ok");
    QTest::newRow("interim response skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nX") << 200
        << QByteArray("1") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1") << QByteArray("X");
    QTest::newRow("no body yet") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << 404
                                 << QByteArray("0") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0")
                                 << QByteArray();
}

void TestHttpProtocol::parserSplitAnywhere()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, body);

    auto check = [&](HttpResponseParser &parser, QByteArray collected, const QByteArray &label) {
        QVERIFY2(parser.isComplete(), label.constData());
        QTEST(parser.header().statusCode(), "code");
        QTEST(parser.header().value("Content-Length"), "lengthValue");
        QTEST(parser.header().text(), "headerText");
        collected += parser.takeBody();
        QVERIFY2(collected == body, label.constData());
    };

    // Two chunks, split at every byte position.
    for (qsizetype split = 0; split <= response.size(); ++split) {
        HttpResponseParser parser;
        QByteArray collected;
        parser.feed(response.first(split));
        if (!parser.isComplete())
            QVERIFY(parser.takeBody().isEmpty());
        parser.feed(response.sliced(split));
        check(parser, collected, "split at " + QByteArray::number(split));
    }

    // One byte at a time, taking the body as it comes.
    HttpResponseParser parser;
    QByteArray collected;
    for (const char c : response) {
        QCOMPARE(parser.feed(QByteArrayView(&c, 1)) == HttpResponseParser::State::Failed, false);
        if (parser.isComplete())
            collected += parser.takeBody();
    }
    check(parser, collected, "byte by byte");
}

void TestHttpProtocol::parserWaitsForBlankLine()
{
    HttpResponseParser parser;
    QCOMPARE(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), HttpResponseParser::State::ReadingHeader);
    QCOMPARE(parser.feed("Content-Type: text/plain\r\n\r"), HttpResponseParser::State::ReadingHeader);
    QVERIFY(parser.takeBody().isEmpty());
    QCOMPARE(parser.feed("\nhello"), HttpResponseParser::State::HeaderComplete);
    QCOMPARE(parser.header().value("content-type"), QByteArray("text/plain"));
    QCOMPARE(parser.takeBody(), QByteArray("hello"));
}

void TestHttpProtocol::parserHeaderLimit_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("complete");

    // "HTTP/1.1 200 OK\r\n" (17) + "X: " (3) + padding + "\r\n\r\n" (4) bytes.
    QTest::newRow("exactly at the limit") << 100 - 24 << true;
    QTest::newRow("one byte over") << 100 - 23 << false;
    QTest::newRow("far over") << 1000 << false;
}

void TestHttpProtocol::parserHeaderLimit()
{
    QFETCH(int, padding);
    QFETCH(bool, complete);
    const QByteArray response = "HTTP/1.1 200 OK\r\nX: " + QByteArray(padding, 'a') + "\r\n\r\nbody";
    HttpResponseParser parser(100);
    for (qsizetype i = 0; i < response.size(); i += 7)
        parser.feed(response.sliced(i, std::min<qsizetype>(7, response.size() - i)));
    QCOMPARE(parser.isComplete(), complete);
    QCOMPARE(parser.hasFailed(), !complete);
    if (!complete) {
        QVERIFY(!parser.errorText().isEmpty());
        QCOMPARE(parser.feed("more"), HttpResponseParser::State::Failed);
    }
}

void TestHttpProtocol::parserRejectsNonHttp_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("html page") << QByteArray("<html>");
    QTest::newRow("lower case protocol") << QByteArray("http/1.1 200 OK\r\n");
    QTest::newRow("ftp banner") << QByteArray("220 Welcome\r\n");
    QTest::newRow("status line without code") << QByteArray("HTTP/1.1 OK\r\n\r\n");
}

void TestHttpProtocol::parserRejectsNonHttp()
{
    QFETCH(QByteArray, start);
    HttpResponseParser parser;
    QCOMPARE(parser.feed(start), HttpResponseParser::State::Failed);
    QVERIFY(!parser.errorText().isEmpty());
}

void TestHttpProtocol::parserBodyAfterHeader()
{
    HttpResponseParser parser;
    parser.feed("HTTP/1.1 200 OK\r\n\r\nab");
    parser.feed("cd");
    parser.feed(QByteArray("\0e", 2));
    QCOMPARE(parser.takeBody(), QByteArray("abcd\0e", 6));
    QVERIFY(parser.takeBody().isEmpty());
    parser.feed("f");
    QCOMPARE(parser.takeBody(), QByteArray("f"));
}

void TestHttpProtocol::parserReset()
{
    HttpResponseParser parser(64);
    parser.feed("HTTP/1.1 404 Not Found\r\n\r\nleft over");
    QVERIFY(parser.isComplete());
    parser.reset();
    QCOMPARE(parser.state(), HttpResponseParser::State::ReadingHeader);
    QVERIFY(parser.takeBody().isEmpty());
    parser.feed("HTTP/1.1 206 Partial Content\r\n\r\nx");
    QCOMPARE(parser.header().statusCode(), 206);
    QCOMPARE(parser.takeBody(), QByteArray("x"));
    parser.reset();
    QCOMPARE(parser.feed("HTTP/1.1 200 OK\r\nX: " + QByteArray(80, 'a')), HttpResponseParser::State::Failed);
}

void TestHttpProtocol::foldedAndRepeatedFields()
{
    const HttpResponseHeader h
        = headerOf("HTTP/1.1 200 OK\r\nX-Long: first\r\n  second\r\nVia: a\r\nvia: b\r\nno colon line\r\n");
    QCOMPARE(h.value("x-long"), QByteArray("first second"));
    QCOMPARE(h.values("VIA"), (QList<QByteArray>{"a", "b"}));
    QVERIFY(h.contains("Via:"));
    QVERIFY(!h.contains("no colon line"));
    QCOMPARE(h.reasonPhrase(), QByteArray("OK"));
}

void TestHttpProtocol::contentRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("unsatisfied");

    QTest::newRow("plain") << QByteArray("bytes 0-499/1234") << true << 0LL << 499LL << 1234LL << false;
    QTest::newRow("unknown total") << QByteArray("bytes 500-999/*") << true << 500LL << 999LL << -1LL << false;
    QTest::newRow("unsatisfied") << QByteArray("bytes */1234") << true << -1LL << -1LL << 1234LL << true;
    QTest::newRow("beyond 4 GiB") << QByteArray("bytes 4294967296-8589934591/10737418240") << true
                                  << 4294967296LL << 8589934591LL << 10737418240LL << false;
    QTest::newRow("single byte") << QByteArray("bytes 0-0/1") << true << 0LL << 0LL << 1LL << false;
    QTest::newRow("unit in capitals") << QByteArray(" BYTES 1-2/3 ") << true << 1LL << 2LL << 3LL << false;
    QTest::newRow("last before first") << QByteArray("bytes 5-4/10") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("last at total") << QByteArray("bytes 0-10/10") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("other unit") << QByteArray("items 0-1/2") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("no total") << QByteArray("bytes 0-1") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("negative") << QByteArray("bytes -1-2/3") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("nothing known") << QByteArray("bytes */*") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("overflow") << QByteArray("bytes 0-99999999999999999999/*") << false << 0LL << 0LL << 0LL
                              << false;
    QTest::newRow("request syntax") << QByteArray("bytes=0-1/2") << false << 0LL << 0LL << 0LL << false;
    QTest::newRow("empty") << QByteArray() << false << 0LL << 0LL << 0LL << false;
}

void TestHttpProtocol::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    const std::optional<ContentRange> range = parseContentRange(value);
    QCOMPARE(range.has_value(), valid);
    if (!valid)
        return;
    QTEST(range->first, "first");
    QTEST(range->last, "last");
    QTEST(range->total, "total");
    QTEST(range->unsatisfied, "unsatisfied");
}

void TestHttpProtocol::contentLength_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("length");

    QTest::newRow("zero") << QByteArray("0") << true << 0LL;
    QTest::newRow("blanks around") << QByteArray(" 42 ") << true << 42LL;
    QTest::newRow("five GiB") << QByteArray("5368709120") << true << 5368709120LL;
    QTest::newRow("largest") << QByteArray("9223372036854775807") << true << 9223372036854775807LL;
    QTest::newRow("equal list") << QByteArray("42, 42") << true << 42LL;
    QTest::newRow("differing list") << QByteArray("42, 43") << false << 0LL;
    QTest::newRow("overflow") << QByteArray("9223372036854775808") << false << 0LL;
    QTest::newRow("negative") << QByteArray("-1") << false << 0LL;
    QTest::newRow("plus sign") << QByteArray("+5") << false << 0LL;
    QTest::newRow("trailing letters") << QByteArray("4a") << false << 0LL;
    QTest::newRow("inner blank") << QByteArray("4 2") << false << 0LL;
    QTest::newRow("empty") << QByteArray("") << false << 0LL;
}

void TestHttpProtocol::contentLength()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    const std::optional<qint64> length = parseContentLength(value);
    QCOMPARE(length.has_value(), valid);
    if (valid)
        QTEST(*length, "length");
}

void TestHttpProtocol::conflictingContentLengths()
{
    QCOMPARE(headerOf("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n").contentLength(),
             std::optional<qint64>(5));
    QCOMPARE(headerOf("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n").contentLength(),
             std::nullopt);
    QCOMPARE(headerOf("HTTP/1.1 200 OK\r\n").contentLength(), std::nullopt);
}

void TestHttpProtocol::requests_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("probe");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<int>("segment");
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<bool>("loginProxy");
    QTest::addColumn<bool>("usePass");
    QTest::addColumn<QByteArray>("expected");

    // The probe's connection ends with its reply; a data connection stays
    // open for the next range.
    const QByteArray tail = "Connection: close\r\n\r\n";
    const QByteArray dataTail = "\r\n";
    QTest::newRow("probe asks suffix range")
        << "http://files.example/dir/a b.zip" << true << false << 0LL << 0LL << 0 << false << false << false
        << "GET /dir/a%20b.zip HTTP/1.1\r\nHost: files.example\r\nRange: bytes=-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\n"
               + tail;
    QTest::newRow("probe after 416")
        << "http://files.example:8080/f.iso" << true << true << 0LL << 0LL << 0 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example:8080\r\nRange: bytes=0-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\n"
               + tail;
    QTest::newRow("tls default port unnamed")
        << "https://files.example/f.iso" << true << false << 0LL << 0LL << 0 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example\r\nRange: bytes=-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\n"
               + tail;
    QTest::newRow("tls other port named")
        << "https://files.example:8443/f.iso" << false << false << 0LL << 9LL << 1 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example:8443\r\nRange: bytes=0-9\r\nUser-Agent: NELV Segment 1\r\n"
           "Accept:  */*\r\n"
               + dataTail;
    QTest::newRow("plain http on 443 named")
        << "http://files.example:443/f.iso" << true << false << 0LL << 0LL << 0 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example:443\r\nRange: bytes=-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\n"
               + tail;
    QTest::newRow("probe through proxy with login")
        << "http://files.example/f.iso" << true << false << 0LL << 0LL << 0 << true << true << true
        << "GET http://files.example/f.iso HTTP/1.1\r\nHost: files.example\r\nRange: bytes=-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\nProxy-Authorization: Basic dXNlcjpww6Rzcw==\r\n"
               + tail;
    QTest::newRow("first segment")
        << "http://files.example/f.iso" << false << false << 0LL << 5242879LL << 0 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example\r\nRange: bytes=0-5242879\r\nUser-Agent: NELV Segment 0\r\n"
           "Accept:  */*\r\n"
               + dataTail;
    QTest::newRow("resume open ended")
        << "http://files.example/f.iso" << false << false << 5903LL << -1LL << 0 << false << false << false
        << "GET /f.iso HTTP/1.1\r\nHost: files.example\r\nRange: bytes=5903-\r\nUser-Agent: NELV Segment 0\r\n"
           "Accept:  */*\r\n"
               + dataTail;
    QTest::newRow("segment beyond 4 GiB")
        << "http://[::1]:8081/big.img" << false << false << 4294967296LL << 8589934591LL << 3 << false << false
        << false
        << "GET /big.img HTTP/1.1\r\nHost: [::1]:8081\r\nRange: bytes=4294967296-8589934591\r\n"
           "User-Agent: NELV Segment 3\r\nAccept:  */*\r\n"
               + dataTail;
    QTest::newRow("proxy login without password")
        << "http://files.example:81/f" << false << false << 0LL << 9LL << 1 << true << true << false
        << "GET http://files.example:81/f HTTP/1.1\r\nHost: files.example:81\r\nRange: bytes=0-9\r\n"
           "User-Agent: NELV Segment 1\r\nAccept:  */*\r\nProxy-Authorization: Basic dXNlcjo=\r\n"
               + dataTail;
    QTest::newRow("proxy without login")
        << "http://files.example/f" << false << false << 0LL << 9LL << 0 << true << false << true
        << "GET http://files.example/f HTTP/1.1\r\nHost: files.example\r\nRange: bytes=0-9\r\n"
           "User-Agent: NELV Segment 0\r\nAccept:  */*\r\n"
               + dataTail;
    QTest::newRow("login without proxy goes nowhere")
        << "http://files.example/f" << false << false << 0LL << 9LL << 0 << false << true << true
        << "GET /f HTTP/1.1\r\nHost: files.example\r\nRange: bytes=0-9\r\nUser-Agent: NELV Segment 0\r\n"
           "Accept:  */*\r\n"
               + dataTail;
    // The URL's user information logs in to the server itself.
    QTest::newRow("probe with credentials in the url")
        << "http://al%40ice:s%3Acret@files.example/f" << true << false << 0LL << 0LL << 0 << false << false << false
        << "GET /f HTTP/1.1\r\nHost: files.example\r\nRange: bytes=-\r\nUser-Agent: DM\r\n"
           "Referer: files.example\r\nAccept: *.*, */*\r\nAuthorization: Basic YWxAaWNlOnM6Y3JldA==\r\n"
               + tail;
    QTest::newRow("segment with user and proxy login")
        << "http://bob@files.example/f" << false << false << 0LL << 9LL << 2 << true << true << true
        << "GET http://files.example/f HTTP/1.1\r\nHost: files.example\r\nRange: bytes=0-9\r\n"
           "User-Agent: NELV Segment 2\r\nAccept:  */*\r\nAuthorization: Basic Ym9iOg==\r\n"
           "Proxy-Authorization: Basic dXNlcjpww6Rzcw==\r\n"
               + dataTail;
    QTest::newRow("non-ascii and control characters encoded")
        << "http://files.example/r\u00e9sum\u00e9\r\nX-Evil: 1.pdf" << true << false << 0LL << 0LL << 0 << false
        << false << false
        << "GET /r%C3%A9sum%C3%A9%0D%0AX-Evil:%201.pdf HTTP/1.1\r\nHost: files.example\r\nRange: bytes=-\r\n"
           "User-Agent: DM\r\nReferer: files.example\r\nAccept: *.*, */*\r\n"
               + tail;
}

void TestHttpProtocol::requests()
{
    QFETCH(QString, url);
    QFETCH(bool, probe);
    QFETCH(bool, fullRange);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(int, segment);

    HttpProxySettings proxy;
    QFETCH(bool, useProxy);
    QFETCH(bool, loginProxy);
    QFETCH(bool, usePass);
    proxy.UseProxy = useProxy;
    proxy.LoginProxy = loginProxy;
    proxy.UsePass = usePass;
    proxy.ProxyServer = QStringLiteral("proxy.example");
    proxy.ProxyPort = 3128;
    proxy.UserID = QStringLiteral("user");
    proxy.UserPass = QStringLiteral("p\u00e4ss");

    const UrlFields fields = ParseURL(url, {});
    const QByteArray request = probe ? httpProbeRequest(fields, fullRange, proxy)
                                     : httpDataRequest(fields, {first, last}, segment, proxy);
    QTEST(request, "expected");
}

void TestHttpProtocol::connectTarget_data()
{
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<QString>("proxyServer");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("throughProxy");

    QTest::newRow("direct") << false << "proxy.example" << 3128 << "files.example" << 8080 << false;
    QTest::newRow("proxy") << true << " proxy.example " << 3128 << "proxy.example" << 3128 << true;
    QTest::newRow("proxy without server") << true << "" << 3128 << "files.example" << 8080 << false;
    QTest::newRow("proxy with port zero") << true << "proxy.example" << 0 << "files.example" << 8080 << false;
}

void TestHttpProtocol::connectTarget()
{
    QFETCH(bool, useProxy);
    QFETCH(QString, proxyServer);
    QFETCH(int, proxyPort);
    HttpProxySettings proxy;
    proxy.UseProxy = useProxy;
    proxy.ProxyServer = proxyServer;
    proxy.ProxyPort = proxyPort;
    proxy.LoginProxy = true;

    const UrlFields fields = ParseURL(QStringLiteral("http://files.example:8080/f"), {});
    const HttpEndpoint target = httpConnectTarget(fields, proxy);
    QTEST(target.host, "host");
    QTEST(target.port, "port");
    QTEST(target.throughProxy, "throughProxy");

    // Credentials go only to a proxy the connection actually uses.
    const bool sendsCredentials = httpDataRequest(fields, {0, 1}, 0, proxy).contains("Proxy-Authorization");
    QCOMPARE(sendsCredentials, target.throughProxy);
}

void TestHttpProtocol::base64MatchesReference_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("YWJj");
    QTest::newRow("one byte") << QByteArray("a") << QByteArray("YQ==");
    QTest::newRow("two bytes") << QByteArray("ab") << QByteArray("YWI=");
    QTest::newRow("four bytes") << QByteArray("abcd") << QByteArray("YWJjZA==");
    QTest::newRow("credentials") << QByteArray("Aladdin:open sesame") << QByteArray("QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    QTest::newRow("utf-8") << QStringLiteral("Gr\u00fc\u00dfe \u00fcn\u00efc\u00f6d\u00e9 \u20ac").toUtf8()
                           << QByteArray();
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("every byte value") << all << QByteArray();
    QTest::newRow("high bytes only") << QByteArray("\xff\xfe\xfd\xfc", 4) << QByteArray("//79/A==");
}

void TestHttpProtocol::base64MatchesReference()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QByteArray encoded = Encode2Base64(input);
    QCOMPARE(encoded, input.toBase64());
    if (!expected.isEmpty() || input.isEmpty())
        QCOMPARE(encoded, expected);
}

void TestHttpProtocol::base64RandomInputs()
{
    QRandomGenerator random(20240607);
    for (int length = 0; length < 200; ++length) {
        QByteArray input(length, Qt::Uninitialized);
        for (char &c : input)
            c = char(random.bounded(256));
        QCOMPARE(Encode2Base64(input), input.toBase64());
    }
}

void TestHttpProtocol::getError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("400") << 400 << "13033|HTTP 400-Bad Request";
    QTest::newRow("401") << 401 << "13034|HTTP 401.x-You are not authorized to view this page";
    QTest::newRow("403") << 403 << "13035|HTTP 403.x - Forbidden: Acess Denied";
    QTest::newRow("404") << 404 << "13032|HTTP 404-Object Not Found";
    QTest::newRow("405") << 405 << "13036|HTTP 405 - Resource Not Allowed";
    QTest::newRow("406") << 406 << "13037|HTTP Error 406 - Not Acceptable";
    QTest::newRow("407") << 407 << "13038|HTTP 407 - Proxy Authentication Required";
    QTest::newRow("410") << 410 << "13039|HTTP Error 410 - Permanently not available";
    QTest::newRow("412") << 412 << "13040|HTTP 412 - Precondition Failed";
    QTest::newRow("414") << 414 << "13041|HTTP 414 - Request - URI Too Long";
    QTest::newRow("500") << 500
                         << "13044|HTTP Error 500-Server Error - The server failed to fulfill an apparently valid "
                            "request";
    QTest::newRow("501") << 501 << "13042|Error 501 - Not implemented";
    QTest::newRow("502") << 502 << "13043|HTTP 502 - Bad Gateway";
    for (const int ok : {0, 200, 206, 301, 408, 416, 503})
        QTest::addRow("%d", ok) << ok << "SUCCESS";
}

void TestHttpProtocol::getError()
{
    QFETCH(int, code);
    QTEST(GetError(code, taggedCaption), "expected");
    const QString plain = GetError(code, defaultCaptions());
    QFETCH(QString, expected);
    QCOMPARE(plain, expected.mid(expected.indexOf(QLatin1Char('|')) + 1));
}

void TestHttpProtocol::probeDecision_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("redirectsBefore");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("captionId");
    QTest::addColumn<QString>("text");

    using A = ProbeDecision::Action;
    const int start = int(A::StartTransfer);
    const int page = int(A::PageMode);
    const int redirect = int(A::Redirect);
    const int retry = int(A::RetryFullRange);
    const int fail = int(A::Fail);

    auto row = [](const char *name) { return &QTest::newRow(name); };
    *row("200 with length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") << 0 << false << start
                            << false << 1000LL << "" << 0 << false << "" << "";
    *row("200 lower-case length") << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n") << 0 << false
                                  << start << false << 1000LL << "" << 0 << false << "" << "";
    *row("200 of 5 GiB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n") << 0 << false << start
                         << false << 5368709120LL << "" << 0 << false << "" << "";
    *row("200 empty file") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") << 0 << false << start
                           << false << 0LL << "" << 0 << false << "" << "";
    *row("200 without length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") << 0 << false << page
                               << false << -1LL << "" << 0 << false << "" << "";
    // Without a usable length only an HTML page is searched; anything else is
    // the file, read to its end (size unknown).
    *row("200 garbage length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: lots\r\n") << 0 << false << start
                               << false << -1LL << "" << 0 << false << "" << "";
    *row("200 garbage length html") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: lots\r\nContent-Type: "
                                                  "Text/HTML; charset=utf-8\r\n")
                                    << 0 << false << page << false << -1LL << "" << 0 << false << "" << "";
    *row("200 chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n") << 0
                        << false << start << false << -1LL << "" << 0 << false << "" << "";
    *row("200 chunked html") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: "
                                           "text/html\r\n")
                             << 0 << false << page << false << -1LL << "" << 0 << false << "" << "";
    *row("http 1.0 html without length") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n") << 0
                                         << false << start << false << -1LL << "" << 0 << false << "" << "";
    *row("200 gzip coding") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n") << 0 << false
                            << fail << false << -1LL << "" << 0 << false << ""
                            << "The server sent the file in a transfer coding that cannot be read.";
    *row("probe refused with 400") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 10\r\n") << 0 << false
                                   << retry << false << -1LL << "" << 0 << false << "" << "";
    *row("400 again") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 10\r\n") << 0 << true << fail
                      << false << -1LL << "" << 0 << false << "13033" << "HTTP 400-Bad Request";
    *row("redirect to file") << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n") << 0 << false
                             << fail << false << -1LL << "" << 0 << false << ""
                             << "The server redirected to an address that cannot be downloaded: file:///etc/passwd";
    *row("redirect to javascript") << QByteArray("HTTP/1.1 302 Found\r\nLocation: javascript:alert(1)\r\n") << 0
                                   << false << fail << false << -1LL << "" << 0 << false << ""
                                   << "The server redirected to an address that cannot be downloaded: "
                                      "javascript:alert(1)";
    *row("206 size from range") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/3000000000"
                                              "\r\nContent-Length: 100\r\n")
                                << 0 << true << start << true << 3000000000LL << "" << 0 << false << "" << "";
    *row("206 without range") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 500\r\n") << 0 << false
                              << start << true << 500LL << "" << 0 << false << "" << "";
    *row("206 unknown total") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/*\r\n"
                                            "Content-Length: 100\r\n")
                              << 0 << true << page << false << -1LL << "" << 0 << false << "" << "";
    *row("301 to another host") << QByteArray("HTTP/1.1 301 Moved\r\nLocation: http://mirror.example/f.zip\r\n") << 0
                                << false << redirect << false << -1LL << "http://mirror.example/f.zip" << 1 << false
                                << "" << "";
    *row("302 absolute path") << QByteArray("HTTP/1.1 302 Found\r\nlocation: /new/file.zip\r\n") << 0 << false
                              << redirect << false << -1LL << "http://files.example:8080/new/file.zip" << 1 << false
                              << "" << "";
    *row("302 sibling") << QByteArray("HTTP/1.1 302 Found\r\nLocation: file2.zip\r\n") << 1 << false << redirect
                        << false << -1LL << "http://files.example:8080/dir/file2.zip" << 2 << false << "" << "";
    *row("303 parent") << QByteArray("HTTP/1.1 303 See Other\r\nLocation: ../up.zip\r\n") << 0 << false << redirect
                       << false << -1LL << "http://files.example:8080/up.zip" << 1 << false << "" << "";
    *row("307 scheme relative") << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: //cdn.example/x.zip\r\n")
                                << 0 << false << redirect << false << -1LL << "http://cdn.example/x.zip" << 1 << false
                                << "" << "";
    *row("308 permanent") << QByteArray("HTTP/1.1 308 Permanent Redirect\r\nLocation: /p.zip\r\n") << 0 << false
                          << redirect << false << -1LL << "http://files.example:8080/p.zip" << 1 << false << "" << "";
    *row("300 to ftp") << QByteArray("HTTP/1.1 300 Multiple Choices\r\nLocation: ftp://ftp.example/f.zip\r\n") << 0
                       << false << redirect << false << -1LL << "ftp://ftp.example/f.zip" << 1 << false << "" << "";
    *row("fourth redirect probes") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\n") << 3 << false << redirect
                                   << false << -1LL << "http://files.example:8080/a" << 4 << false << "" << "";
    *row("fifth redirect restarts") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\n") << 4 << false
                                    << redirect << false << -1LL << "http://files.example:8080/a" << 5 << true << ""
                                    << "";
    *row("twentieth redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\n") << 19 << false << redirect
                               << false << -1LL << "http://files.example:8080/a" << 20 << true << "" << "";
    *row("twenty-first redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\n") << 20 << false << fail
                                  << false << -1LL << "" << 0 << false << "" << "Too many redirects.";
    *row("redirect without location") << QByteArray("HTTP/1.1 302 Found\r\nContent-Type: text/html\r\n") << 0
                                      << false << page << false << -1LL << "" << 0 << false << "" << "";
    *row("redirect to https") << QByteArray("HTTP/1.1 301 Moved\r\nLocation: https://files.example/f\r\n") << 0
                              << false << redirect << false << -1LL << "https://files.example/f" << 1 << false << ""
                              << "";
    *row("redirect to another scheme") << QByteArray("HTTP/1.1 301 Moved\r\nLocation: gopher://files.example/f\r\n")
                                       << 0 << false << fail << false << -1LL << "" << 0 << false << ""
                                       << "The server redirected to an address that cannot be downloaded: "
                                          "gopher://files.example/f";
    *row("first 416") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n") << 0
                      << false << retry << false << -1LL << "" << 0 << false << "" << "";
    *row("416 for whole empty file") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n")
                                     << 0 << true << start << true << 0LL << "" << 0 << false << "" << "";
    *row("416 again") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n") << 0
                      << true << fail << false << -1LL << "" << 0 << false << "" << "HTTP 416 Range Not Satisfiable";
    *row("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n") << 0 << false << fail << false
                << -1LL << "" << 0 << false << "13032" << "HTTP 404-Object Not Found";
    *row("407") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n") << 0 << false << fail << false
                << -1LL << "" << 0 << false << "13038" << "HTTP 407 - Proxy Authentication Required";
    *row("503 without caption") << QByteArray("HTTP/1.1 503 Service Unavailable\r\n") << 0 << false << fail << false
                                << -1LL << "" << 0 << false << "" << "HTTP 503 Service Unavailable";
    *row("204") << QByteArray("HTTP/1.1 204 No Content\r\n") << 0 << false << fail << false << -1LL << "" << 0
                << false << "" << "HTTP 204 No Content";
    *row("304 without reason") << QByteArray("HTTP/1.1 304\r\n") << 0 << false << fail << false << -1LL << "" << 0
                               << false << "" << "HTTP 304";
}

void TestHttpProtocol::probeDecision()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, redirectsBefore);
    QFETCH(bool, fullRange);
    QFETCH(int, action);

    ProbeContext context;
    context.url = ParseURL(QStringLiteral("http://files.example:8080/dir/file.zip"), {});
    context.redirects = redirectsBefore;
    context.fullRange = fullRange;

    const ProbeDecision d = ProcessProbeReply(headerOf(reply), context, defaultCaptions());
    QCOMPARE(int(d.action), action);
    QCOMPARE(d.statusCode, GetStatusCode(reply));
    switch (d.action) {
    case ProbeDecision::Action::StartTransfer:
        QTEST(d.partial, "partial");
        QTEST(d.contentSize, "size");
        break;
    case ProbeDecision::Action::Redirect: {
        QTEST(d.url, "url");
        QTEST(d.redirects, "redirects");
        QTEST(d.restartWindow, "restart");
        // The target of a relative Location stays an HTTP download.
        const UrlFields next = ParseURL(d.url, {}, context.url);
        QCOMPARE(next.HTTPMODE, !d.url.startsWith(QLatin1String("ftp://")));
        QCOMPARE(next.secure, d.url.startsWith(QLatin1String("https://")));
        break;
    }
    case ProbeDecision::Action::Fail:
        QTEST(d.captionId, "captionId");
        QTEST(d.text, "text");
        break;
    case ProbeDecision::Action::PageMode:
    case ProbeDecision::Action::RetryFullRange:
        break;
    }
}

void TestHttpProtocol::nextRedirect_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("restart");

    QTest::newRow("first") << 0 << 1 << true << false;
    QTest::newRow("fourth") << 3 << 4 << true << false;
    QTest::newRow("fifth") << 4 << 5 << true << true;
    QTest::newRow("twentieth") << 19 << 20 << true << true;
    QTest::newRow("twenty-first") << 20 << 21 << false << true;
}

void TestHttpProtocol::nextRedirect()
{
    QFETCH(int, before);
    const RedirectStep step = ::nextRedirect(before);
    QTEST(step.redirects, "count");
    QTEST(step.allowed, "allowed");
    QTEST(step.restartWindow, "restart");
}

void TestHttpProtocol::resolveLocation_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absolute kept as sent") << "http://a.example/x" << QByteArray("http://b.example/a b.zip")
                                           << "http://b.example/a b.zip";
    QTest::newRow("query only") << "http://a.example/dir/get?id=1" << QByteArray("?id=2")
                                << "http://a.example/dir/get?id=2";
    QTest::newRow("encoded base path") << "http://a.example/my dir/f" << QByteArray("g.zip")
                                       << "http://a.example/my%20dir/g.zip";
    QTest::newRow("ipv6 base") << "http://[::1]:8080/d/f" << QByteArray("/x") << "http://[::1]:8080/x";
    QTest::newRow("dot segments") << "http://a.example/a/b/c" << QByteArray("./../d") << "http://a.example/a/d";
    QTest::newRow("blanks around") << "http://a.example/a" << QByteArray("  /b  ") << "http://a.example/b";
    QTest::newRow("empty") << "http://a.example/a" << QByteArray("") << "";
    QTest::newRow("relative stays on tls") << "https://a.example/d/f" << QByteArray("g.zip")
                                           << "https://a.example/d/g.zip";
    QTest::newRow("tls keeps its port") << "https://a.example:8443/d/f" << QByteArray("/x")
                                        << "https://a.example:8443/x";
    QTest::newRow("network path on tls") << "https://a.example/f" << QByteArray("//b.example/x")
                                         << "https://b.example/x";
    QTest::newRow("http to https") << "http://a.example/f" << QByteArray("https://a.example/f")
                                   << "https://a.example/f";
    QTest::newRow("https to http") << "https://a.example/f" << QByteArray("http://b.example/f")
                                   << "http://b.example/f";
}

void TestHttpProtocol::resolveLocation()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, location);
    QTEST(::resolveLocation(ParseURL(from, {}), location), "expected");
}

void TestHttpProtocol::findSrcUrl_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("single quotes") << QByteArray("<html><img src='http://x.example/files/setup.exe'></html>")
                                   << "setup.exe" << "http://x.example/files/setup.exe";
    QTest::newRow("case ignored, text kept") << QByteArray("<EMBED SRC='http://x.example/SETUP.EXE'>") << "setup.exe"
                                             << "http://x.example/SETUP.EXE";
    QTest::newRow("double quotes") << QByteArray("<iframe src=\"/dl/setup.exe?x=1\">") << "setup.exe"
                                   << "/dl/setup.exe";
    QTest::newRow("nearest attribute") << QByteArray("<img src='a.gif'><embed src='http://x.example/f.zip'>")
                                       << "f.zip" << "http://x.example/f.zip";
    QTest::newRow("later occurrence") << QByteArray("Get f.zip here: <iframe src='http://x.example/f.zip'>")
                                      << "f.zip" << "http://x.example/f.zip";
    QTest::newRow("name outside any attribute") << QByteArray("<img src='a.gif'> then f.zip") << "f.zip" << "";
    QTest::newRow("no name") << QByteArray("<img src='a.gif'>") << "f.zip" << "";
    QTest::newRow("no attribute") << QByteArray("download f.zip") << "f.zip" << "";
    QTest::newRow("empty name") << QByteArray("<img src='a.gif'>") << "" << "";
    QTest::newRow("empty page") << QByteArray() << "f.zip" << "";
}

void TestHttpProtocol::findSrcUrl()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, name);
    QTEST(FindSrcURL(page, name), "expected");
}

void TestHttpProtocol::dataAcceptance_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("action");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    using A = DataAcceptance::Action;
    const int partial = int(A::WritePartial);
    const int full = int(A::WriteFull);
    const int fallback = int(A::FallBackToFull);
    const int fail = int(A::Fail);
    const QString mismatch = QStringLiteral("The server answered with a different range than requested.");
    const QString changed = QStringLiteral("The size of the file on the server has changed.");

    auto row = [](const char *name) { return &QTest::newRow(name); };
    auto r206 = [](const char *range, const char *length) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + QByteArray(range) + "\r\nContent-Length: "
               + QByteArray(length) + "\r\n";
    };
    *row("206 first segment") << r206("bytes 0-99/1000", "100") << 0LL << 99LL << 1000LL << partial << 0LL << 100LL
                              << 1000LL << "";
    *row("206 resume") << r206("bytes 5903-9999/10000", "4097") << 5903LL << 9999LL << 10000LL << partial << 5903LL
                       << 4097LL << 10000LL << "";
    *row("206 open ended") << r206("bytes 5903-9999/10000", "4097") << 5903LL << -1LL << 10000LL << partial << 5903LL
                           << 4097LL << 10000LL << "";
    *row("206 more than asked") << r206("bytes 100-999/1000", "900") << 100LL << 199LL << 1000LL << partial << 100LL
                                << 100LL << 1000LL << "";
    *row("206 less than asked") << r206("bytes 100-149/1000", "50") << 100LL << 199LL << 1000LL << partial << 100LL
                                << 50LL << 1000LL << "";
    *row("206 beyond 4 GiB") << r206("bytes 4294967296-8589934591/10737418240", "4294967296") << 4294967296LL
                             << 8589934591LL << 10737418240LL << partial << 4294967296LL << 4294967296LL
                             << 10737418240LL << "";
    *row("206 lower-case names") << QByteArray("HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 10-19/20\r\n")
                                 << 10LL << 19LL << 20LL << partial << 10LL << 10LL << 20LL << "";
    *row("206 other start") << r206("bytes 0-99/1000", "100") << 100LL << 199LL << 1000LL << fail << 0LL << -1LL
                            << -1LL << mismatch;
    *row("206 without range") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n") << 0LL << 99LL
                              << 1000LL << fail << 0LL << -1LL << -1LL << mismatch;
    *row("206 unsatisfied form") << r206("bytes */1000", "0") << 0LL << 99LL << 1000LL << fail << 0LL << -1LL << -1LL
                                 << mismatch;
    *row("206 length disagrees") << r206("bytes 0-99/1000", "1000") << 0LL << 99LL << 1000LL << fail << 0LL << -1LL
                                 << -1LL << mismatch;
    *row("206 file changed") << r206("bytes 0-99/2000", "100") << 0LL << 99LL << 1000LL << fail << 0LL << -1LL
                             << -1LL << changed;
    *row("200 whole file asked") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") << 0LL << 999LL
                                 << 1000LL << full << 0LL << 1000LL << 1000LL << "";
    *row("200 open request from 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") << 0LL << -1LL
                                    << 1000LL << full << 0LL << 1000LL << 1000LL << "";
    *row("200 to first segment") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") << 0LL << 499LL
                                 << 1000LL << fallback << 0LL << 1000LL << 1000LL << "";
    *row("200 to later segment") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") << 500LL << 999LL
                                 << 1000LL << fallback << 0LL << 1000LL << 1000LL << "";
    *row("200 to resume") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n") << 5903LL << -1LL << 10000LL
                          << fallback << 0LL << 10000LL << 10000LL << "";
    *row("200 without length") << QByteArray("HTTP/1.1 200 OK\r\n") << 0LL << 999LL << 1000LL << full << 0LL
                               << 1000LL << 1000LL << "";
    *row("200 nothing known") << QByteArray("HTTP/1.1 200 OK\r\n") << 0LL << -1LL << -1LL << full << 0LL << -1LL
                              << -1LL << "";
    *row("200 of 5 GiB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n") << 0LL << 5368709119LL
                         << 5368709120LL << full << 0LL << 5368709120LL << 5368709120LL << "";
    *row("200 file changed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n") << 0LL << 999LL << 1000LL
                             << fail << 0LL << -1LL << -1LL << changed;
    *row("200 chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n")
                        << 0LL << 999LL << 1000LL << int(DataAcceptance::Action::WriteFull) << 0LL << 1000LL << 1000LL
                        << "";
    *row("200 gzip") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n") << 0LL << 999LL << 1000LL
                     << fail << 0LL << -1LL << -1LL
                     << "The server sent the file in a transfer coding that cannot be read.";
    *row("416") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n") << 1000LL
                << 1999LL << 1000LL << fail << 0LL << -1LL << -1LL << "HTTP 416 Range Not Satisfiable";
    *row("404") << QByteArray("HTTP/1.1 404 Not Found\r\n") << 0LL << 99LL << 1000LL << fail << 0LL << -1LL << -1LL
                << "HTTP 404-Object Not Found";
    *row("500") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n") << 0LL << 99LL << 1000LL << fail << 0LL
                << -1LL << -1LL
                << "HTTP Error 500-Server Error - The server failed to fulfill an apparently valid request";
    *row("302 on data connection") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\n") << 0LL << 99LL << 1000LL
                                   << fail << 0LL << -1LL << -1LL << "HTTP 302 Found";
}

void TestHttpProtocol::dataAcceptance()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, fileSize);
    QFETCH(int, action);

    const DataAcceptance a = acceptDataResponse(headerOf(reply), {first, last}, fileSize, defaultCaptions());
    QCOMPARE(int(a.action), action);
    QCOMPARE(a.statusCode, GetStatusCode(reply));
    if (a.action == DataAcceptance::Action::Fail) {
        QTEST(a.text, "text");
        return;
    }
    QVERIFY(a.text.isEmpty());
    QTEST(a.writeOffset, "offset");
    QTEST(a.maxBytes, "maxBytes");
    QTEST(a.totalSize, "total");
}

void TestHttpProtocol::clipToWanted_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("expected");

    QTest::newRow("no limit") << 10 << 0LL << -1LL << 10;
    QTest::newRow("well within") << 10 << 0LL << 100LL << 10;
    QTest::newRow("ends exactly") << 10 << 90LL << 100LL << 10;
    QTest::newRow("crosses the end") << 10 << 95LL << 100LL << 5;
    QTest::newRow("already complete") << 10 << 100LL << 100LL << 0;
    QTest::newRow("past the end") << 10 << 150LL << 100LL << 0;
    QTest::newRow("nothing wanted") << 10 << 0LL << 0LL << 0;
    QTest::newRow("empty chunk") << 0 << 0LL << 5LL << 0;
    QTest::newRow("beyond 4 GiB") << 10 << 4294967290LL << 4294967296LL << 6;
}

void TestHttpProtocol::clipToWanted()
{
    QFETCH(int, chunkSize);
    QFETCH(qint64, written);
    QFETCH(qint64, maxBytes);
    const QByteArray chunk(chunkSize, 'x');
    const QByteArrayView kept = ::clipToWanted(chunk, written, maxBytes);
    QTEST(int(kept.size()), "expected");
    QCOMPARE(kept.data(), chunk.constData());
}

void TestHttpProtocol::rangeBodyWrittenExactly()
{
    // A 206 whose body holds header-like words and runs past the requested
    // range, split at every byte: exactly the requested bytes come out.
    const QByteArray file = "0123456789" + TrickyBody + "abcdefghij";
    const qint64 first = 10;
    const qint64 last = 10 + TrickyBody.size() - 1;
    const QByteArray response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-"
                                + QByteArray::number(file.size() - 1) + '/' + QByteArray::number(file.size())
                                + "\r\n\r\n" + file.sliced(10);

    for (qsizetype split = 0; split <= response.size(); ++split) {
        HttpResponseParser parser;
        std::optional<DataAcceptance> accepted;
        QByteArray written;
        for (const QByteArrayView chunk : {QByteArrayView(response).first(split), QByteArrayView(response).sliced(split)}) {
            parser.feed(chunk);
            if (!parser.isComplete())
                continue;
            if (!accepted)
                accepted = acceptDataResponse(parser.header(), {first, last}, file.size(), defaultCaptions());
            QCOMPARE(int(accepted->action), int(DataAcceptance::Action::WritePartial));
            const QByteArray body = parser.takeBody();
            written += ::clipToWanted(body, written.size(), accepted->maxBytes).toByteArray();
        }
        QVERIFY(accepted.has_value());
        QCOMPARE(accepted->writeOffset, first);
        QCOMPARE(written, TrickyBody);
    }
}


void TestHttpProtocol::chunkedDecoder_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("failed");

    QTest::newRow("two chunks") << QByteArray("5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n") << QByteArray("hello, world")
                                << true << false;
    QTest::newRow("extensions and trailers ignored")
        << QByteArray("5;name=\"a;b\"\r\nhello\r\nA; x\r\n0123456789\r\n0;end\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n")
        << QByteArray("hello0123456789") << true << false;
    QTest::newRow("bare LF and upper-case hex") << QByteArray("1F\n" + QByteArray(31, 'x') + "\n0\n\n")
                                                << QByteArray(31, 'x') << true << false;
    QTest::newRow("payload holding CRLF and digits") << QByteArray("5\r\n0\r\n\r\n\r\n0\r\n\r\n")
                                                     << QByteArray("0\r\n\r\n") << true << false;
    QTest::newRow("bytes after the end ignored") << QByteArray("1\r\na\r\n0\r\n\r\nGARBAGE") << QByteArray("a")
                                                 << true << false;
    QTest::newRow("cut inside a chunk") << QByteArray("a\r\nabc") << QByteArray("abc") << false << false;
    QTest::newRow("not hexadecimal") << QByteArray("zz\r\nabc") << QByteArray() << false << true;
    QTest::newRow("no size") << QByteArray("\r\nabc") << QByteArray() << false << true;
    QTest::newRow("data longer than its size") << QByteArray("2\r\nabc\r\n") << QByteArray("ab") << false << true;
    QTest::newRow("size that overflows") << QByteArray("ffffffffffffffffff\r\n") << QByteArray() << false << true;
    QTest::newRow("endless size line") << QByteArray(5000, '1') << QByteArray() << false << true;
    QTest::newRow("endless trailers") << QByteArray("0\r\n" + QByteArray("X: y\r\n").repeated(20000)) << QByteArray()
                                      << false << true;
}

void TestHttpProtocol::chunkedDecoder()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, payload);
    QFETCH(bool, done);
    QFETCH(bool, failed);
    // Whole, and a byte at a time: the result never depends on the pieces.
    for (const qsizetype piece : {raw.size(), qsizetype(1), qsizetype(3)}) {
        ChunkedDecoder decoder;
        QByteArray out;
        for (qsizetype at = 0; at < raw.size(); at += piece)
            out += decoder.feed(QByteArrayView(raw).sliced(at, std::min(piece, raw.size() - at)));
        QCOMPARE(out, payload);
        QCOMPARE(decoder.isDone(), done);
        QCOMPARE(decoder.hasFailed(), failed);
    }
}

QTEST_GUILESS_MAIN(TestHttpProtocol)
#include "tst_httpprotocol.moc"
