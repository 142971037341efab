// kavo-projectord as a process: the simulated projector on COM3 of a
// throw-away port folder, clients on its socket in a throw-away folder.

#include "kavo_version.h"
#include "pty_pair.h"
#include "service_process.h"
#include "simulated_projector.h"

#include <csignal>
#include <pwd.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <sys/stat.h>
#include <unistd.h>

using namespace kavo::test;

namespace {

// A client on the service's socket, or with a port number on its TCP port.
class Client {
  public:
    explicit Client(const QString& socket) {
        auto* local = new QLocalSocket;
        m_socket.reset(local);
        local->connectToServer(socket);
        local->waitForConnected(kHang);
        m_connected = [local] { return local->state() == QLocalSocket::ConnectedState; };
    }
    explicit Client(quint16 tcpPort) {
        auto* tcp = new QTcpSocket;
        m_socket.reset(tcp);
        tcp->connectToHost(QHostAddress::LocalHost, tcpPort);
        tcp->waitForConnected(kHang);
        m_connected = [tcp] { return tcp->state() == QAbstractSocket::ConnectedState; };
    }
    bool connected() const { return m_connected(); }
    void send(const QByteArray& bytes) {
        m_socket->write(bytes);
        m_socket->waitForBytesWritten(kHang);
    }
    // What arrives within `ms`, up to `count` bytes.
    QByteArray read(qsizetype count, int ms = 3000) {
        QDeadlineTimer deadline(ms);
        while (m_received.size() < count && !deadline.hasExpired() && connected())
            if (m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                m_received += m_socket->readAll();
        m_received += m_socket->readAll();
        return std::exchange(m_received, {});
    }
    void close() { m_socket.reset(); }

  private:
    std::unique_ptr<QIODevice> m_socket;
    std::function<bool()> m_connected;
    QByteArray m_received;
};

// A PJLink controller: greeted on connecting, one request a line.
class Controller {
  public:
    // `from`: the loopback address it connects from.
    explicit Controller(quint16 port, const char* from = "127.0.0.1") {
        m_socket.bind(QHostAddress(QString::fromLatin1(from)));
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(kHang);
        greeting = line();
    }
    // The next line up to its CR, or empty when none came within `ms`.
    QByteArray line(int ms = 5000) {
        QDeadlineTimer deadline(ms);
        while (!m_buffer.contains('\r') && !deadline.hasExpired() &&
               m_socket.state() == QAbstractSocket::ConnectedState)
            if (m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                m_buffer += m_socket.readAll();
        const qsizetype end = m_buffer.indexOf('\r');
        if (end < 0)
            return {};
        const QByteArray got = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return got;
    }
    QByteArray ask(const QByteArray& request) {
        m_socket.write(request + '\r');
        m_socket.waitForBytesWritten(kHang);
        return line();
    }
    void send(const QByteArray& bytes) {
        if (bytes.isEmpty() || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(kHang);
    }
    // Whether the service closed the connection within `ms`.
    bool closed(int ms = 3000) {
        QDeadlineTimer deadline(ms);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    QByteArray greeting;

  private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// A controller's datagram side, on a loopback address of its own: the service
// answers and notifies at the port number its PJLink uses, at the sender's
// address.
class Datagrams {
  public:
    explicit Datagrams(quint16 port = 0) { m_socket.bind(QHostAddress(kController), port); }
    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray& bytes, quint16 port) {
        m_socket.writeDatagram(bytes, QHostAddress::LocalHost, port);
    }
    // The next datagram that starts with `prefix` (the others are passed
    // over), or empty when none came within `ms`.
    QByteArray next(const QByteArray& prefix, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            while (m_socket.hasPendingDatagrams()) {
                const QByteArray got = m_socket.receiveDatagram().data();
                if (got.startsWith(prefix))
                    return got;
            }
            m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return {};
    }
    static constexpr const char* kController = "127.0.0.2";

  private:
    QUdpSocket m_socket;
};

// The port a service listens on, from its journal.
quint16 listeningPort(Service& service, const QString& what) {
    const QRegularExpression port(what + QStringLiteral("127.0.0.1:(\\d+)"));
    return port.match(service.waitFor({what})).captured(1).toUShort();
}

// This test's process as the journal names a client of the socket: its user and process.
QString who() {
    return QStringLiteral("unix:%1(%2)")
        .arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
        .arg(QCoreApplication::applicationPid());
}

} // namespace

class TestProjectord : public QObject {
    Q_OBJECT
  private:
    QString socketPath() const { return m_runtime.path() + QStringLiteral("/hall-a.sock"); }
    QTemporaryDir m_runtime;

  private slots:
    // Commands of two clients at once: one at a time, each reply to its sender.
    void twoClientsAtOnce() {
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, {"--delay-ms", "150"});
        Service service(socketPath(), {"--listen", "0"});
        static const QRegularExpression tcp(QStringLiteral("serving on tcp:127.0.0.1:(\\d+)"));
        const quint16 port = tcp.match(service.waitFor({"serving on tcp:"})).captured(1).toUShort();
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        Client a(socketPath());
        Client b(port);
        a.send("CR0\r");
        QTest::qWait(50); // the first is on the line when the second comes
        b.send("C00\r");
        QCOMPARE(a.read(3), QByteArray("80\r"));
        QCOMPARE(b.read(1), QByteArray("\x06"));
        const QString read = service.waitFor({'\t' + who() + '\t', "TxD: C R 0", "Stand by"});
        const QString power =
            service.waitFor({"\ttcp:127.0.0.1:", "TxD: C 0 0  [CR] \tRxD:  [ACK] "});
        // The second went out after the first's reply, not into it.
        QVERIFY(!read.isEmpty() && !power.isEmpty());

        // A cuts its own exchange while B waits: what the projector still
        // sends for A's first is nobody's reply, and B gets its own.
        a.send("C0E\r");
        QTest::qWait(30);
        b.send("CR1\r");
        QTest::qWait(40);
        a.send("C0E\r");
        QCOMPARE(b.read(2), QByteArray("1\r"));
        QCOMPARE(a.read(2), QByteArray("\x06"));
        QVERIFY(!service.waitFor({"\tline\tdropped a late reply", "[ACK]"}).isEmpty());
        QVERIFY(!service.waitFor({"\ttcp:127.0.0.1:", "TxD: C R 1", "STATUS: Input 1"}).isEmpty());
    }

    // A client gone mid-exchange: its reply is dropped, the next client is served.
    void clientGoneMidExchange() {
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, {"--delay-ms", "300"});
        Service service(socketPath(), {});
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        Client gone(socketPath());
        gone.send("CR0\r");
        QTest::qWait(50);
        gone.close();
        Client next(socketPath());
        next.send("C00\r");
        QCOMPARE(next.read(1), QByteArray("\x06"));
        QVERIFY(!service.waitFor({"\tgone"}).isEmpty());
        QVERIFY(!service.waitFor({"TxD: C R 0", "Stand by"}).isEmpty());
    }

    // The line lost mid-exchange and back: tried again, reopened, served again.
    void lineLostAndBack() {
        TempConfigHome home;
        auto projector =
            std::make_unique<SimulatedProjector>(kSim, 3, QStringList{"--delay-ms", "500"});
        Service service(socketPath(), {});
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        QVERIFY(!service.waitFor({"poll", "L A M P M O D E"}).isEmpty());
        Client client(socketPath());
        client.send("CR0\r");
        QTest::qWait(100);
        projector.reset();
        QVERIFY(!service.waitFor({"line lost:", "trying again in 1 s"}).isEmpty());
        QVERIFY(!service.waitFor({"TxD: C R 0", "\tline lost"}).isEmpty());
        // The sharing service's clients are told, in a line of its own, and let go.
        QVERIFY(client.read(200).startsWith("\x15line down since "));
        QVERIFY(!client.connected());
        QVERIFY(!service
                     .waitFor({"cannot open the line: the port folder entry COM3 (/dev/pts/",
                               "is gone; waiting for it to come back rather than opening "
                               "/dev/ttyS2. Trying again in 2 s"})
                     .isEmpty());
        QProcess kavoctl;
        kavoctl.start(QStringLiteral(KAVOCTL_PATH),
                      {"status", "--json", "--device", "unix:" + socketPath()});
        QVERIFY(kavoctl.waitForFinished(kHang));
        QCOMPARE(kavoctl.exitCode(), 2);
        const QString said = QString::fromUtf8(kavoctl.readAllStandardError());
        QVERIFY2(said.contains(QRegularExpression("cannot use unix:.*: the service's line to the "
                                                  "projector is down since \\d\\d:\\d\\d:\\d\\d: "
                                                  "cannot open it: the port folder entry COM3")),
                 qPrintable(said));
        QVERIFY(kavoctl.readAllStandardOutput().contains("\"power\": null"));
        projector = std::make_unique<SimulatedProjector>(kSim, 3, QStringList{});
        QVERIFY(!service.waitFor({"line open:"}, 8000).isEmpty());
        Client again(socketPath());
        again.send("C00\r");
        QCOMPARE(again.read(1), QByteArray("\x06"));
    }

    // Polled every 2 s while warming up, until the projector is on.
    void stateAfterWarmUp() {
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, {"--warmup-ms", "2500", "--cooldown-ms", "1500"});
        Service service(socketPath(), {});
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        Client client(socketPath());
        client.send("C00\r");
        QCOMPARE(client.read(1), QByteArray("\x06"));
        client.send("CR0\r");
        QCOMPARE(client.read(3), QByteArray("40\r"));
        QVERIFY(!service.waitFor({"\tpoll\t", "STATUS: Power ON"}, 8000).isEmpty());
        // kavoctl's status through the service is what the service knows.
        QProcess kavoctl;
        kavoctl.start(QStringLiteral(KAVOCTL_PATH), {"status", "--device", "unix:" + socketPath()});
        QVERIFY(kavoctl.waitForFinished(kHang));
        QCOMPARE(kavoctl.exitCode(), 0);
        const QString said = QString::fromUtf8(kavoctl.readAllStandardOutput());
        QVERIFY2(said.contains(QRegularExpression("^power: on \\(\\d+ s ago\\)\ninput: input 1")),
                 qPrintable(said));
        QCOMPARE(service.journal().count(QStringLiteral("TxD: C R 1")), 1); // the start's only
        // The nightly job through the service: it ends once the projector is in standby.
        kavoctl.start(QStringLiteral(KAVOCTL_PATH),
                      {"power", "off", "--wait", "--device", "unix:" + socketPath()});
        QVERIFY(kavoctl.waitForFinished(kHang));
        QCOMPARE(kavoctl.exitCode(), 0);
        QVERIFY(kavoctl.readAllStandardOutput().endsWith("power off: in standby\n"));
    }

    // The simulator's lamp hours past the level and back: the alert command
    // runs once for each, and kavoctl lists both events.
    void lampHoursAlert() {
        TempConfigHome home;
        QTemporaryDir dir;
        const QString hook = dir.filePath(QStringLiteral("hook"));
        QFile script(hook);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$KAVO_EVENT $KAVO_STATE\" >> \"$0.out\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        SimulatedProjector projector(kSim, 3, {"--lamp-hours", "100"});
        Service service(socketPath(),
                        {"--poll-status", "1", "--poll-other", "1", "--lamp-alert-hours", "1500",
                         "--alert-clear-after", "1", "--alert-command", hook});
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        QVERIFY(!service.waitFor({"\tpoll\t", "TxD: C R 3"}).isEmpty());
        projector.control("lamp-hours 1500");
        QVERIFY(!service.waitFor({"alert command", "lamp_hours raised: exit status 0"}).isEmpty());
        projector.control("lamp-hours 0");
        QVERIFY(!service.waitFor({"alert command", "lamp_hours cleared: exit status 0"}).isEmpty());
        QTest::qWait(2500); // polls that must not say it again
        QFile out(hook + QStringLiteral(".out"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("lamp_hours raised\nlamp_hours cleared\n"));
        QProcess kavoctl;
        kavoctl.start(QStringLiteral(KAVOCTL_PATH), {"alerts", "--device", "unix:" + socketPath()});
        QVERIFY(kavoctl.waitForFinished(kHang));
        QCOMPARE(kavoctl.exitCode(), 0);
        const QString said = QString::fromUtf8(kavoctl.readAllStandardOutput());
        QVERIFY2(said.contains(QRegularExpression(
                     "^Open: none\nEvents:\n  \\S+  lamp_hours raised: 1500 h reached \\(alert at "
                     "1500\\)\n  \\S+  lamp_hours cleared: 0 h now")),
                 qPrintable(said));
    }

    // Bad input from a client: a clear journal line, and the next client served.
    void badInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<int>("most"); // lines that may hold it; -1: any number
        QTest::newRow("1 MB without a CR") << QByteArray(1024 * 1024, 'C') << 1 << false
                                           << "sent more than 256 bytes without a CR" << -1;
        QTest::newRow("binary junk") << QByteArray("\x00\xff\x1b[2J\x06\x01", 8) + "\r" << 1
                                     << false << "RxD: ?  [CR] \trefused" << -1;
        QTest::newRow("a thousand commands at once")
            << QByteArray("C00\r").repeated(1000) << 1 << false
            << "dropped \"C 0 0\" and what follows: 32 commands are waiting already" << -1;
        QTest::newRow("a hundred connections") << QByteArray() << 100 << false
                                               << "refused: 64 clients are connected to the "
                                                  "socket already"
                                               << -1;
        QTest::newRow("a hundred TCP connections keep the socket's room")
            << QByteArray() << 100 << true << "refused: 64 clients are connected over TCP already"
            << -1;
        QTest::newRow("a flood of overlong commands is counted, not written")
            << (QByteArray(300, 'C') + '\r').repeated(3000) << 1 << false
            << "dropped a command of 300 bytes" << 5;
    }
    void badInput() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, connections);
        QFETCH(bool, tcp);
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, {});
        Service service(socketPath(), tcp ? QStringList{"--listen", "0"} : QStringList{});
        const quint16 port = tcp ? listeningPort(service, QStringLiteral("serving on tcp:")) : 0;
        QVERIFY(!service.waitFor({"line open:"}).isEmpty());
        std::vector<std::unique_ptr<Client>> clients;
        for (int n = 0; n < connections; ++n) {
            clients.push_back(tcp ? std::make_unique<Client>(port)
                                  : std::make_unique<Client>(socketPath()));
            clients.back()->send(bytes);
        }
        QFETCH(QString, journal);
        QVERIFY2(!service.waitFor({journal}).isEmpty(), qPrintable(journal));
        if (!tcp)
            clients.resize(std::min<std::size_t>(clients.size(), 8));
        // Once the service has seen the others go, a new client is served.
        QByteArray reply;
        for (int attempt = 0; attempt < 3 && reply.isEmpty(); ++attempt) {
            Client next(socketPath());
            next.send("CR1\r");
            reply = next.read(2);
        }
        QCOMPARE(reply, QByteArray("1\r"));
        QCOMPARE(service.stop(), 0);
        QFETCH(int, most);
        if (most >= 0) {
            QCOMPARE(service.journal().count(journal), most);
            QVERIFY(service.journal().contains(
                QRegularExpression("\\d+ more of \"overlong command\" in the last \\d+ s")));
        }
    }

    // What keeps it from starting: exit 1 and the reason.
    void refusesToStart_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown key") << "baud=9600\ncolour=red\n"
                                     << QStringList() << "unknown key \"colour\"";
        QTest::newRow("wrong type")
            << "baud=fast\n"
            << QStringList() << "baud in CONFIG takes 9600 or 19200, not \"fast\"";
        QTest::newRow("keys commented out with # or ;")
            << "#baud = 9600\n# colour = red\n;colour=red\nbaud=fast\n"
            << QStringList() << "baud in CONFIG takes 9600 or 19200, not \"fast\"";
        QTest::newRow("option wins, and is checked")
            << "baud=9600\n"
            << QStringList{"--baud", "4800"} << "--baud takes 9600 or 19200";
        QTest::newRow("second service for the socket")
            << QString() << QStringList() << "another service answers on it";
        QTest::newRow("--foreground taken, and no configuration key")
            << "foreground=true\n"
            << QStringList{"--foreground"} << "unknown key \"foreground\"";
        QTest::newRow("--foreground changes nothing here")
            << QString() << QStringList{"--foreground"} << "another service answers on it";
        QTest::newRow("folder others can write to")
            << QString() << QStringList{"--socket", "RUNTIME/open/p.sock"}
            << "other users can write to";
        QTest::newRow("journal in a folder others can write to")
            << QString() << QStringList{"--journal", "RUNTIME/open/j.log"}
            << "cannot use the journal file RUNTIME/open/j.log: other users can write to";
        QTest::newRow("journal is a FIFO")
            << QString() << QStringList{"--journal", "RUNTIME/fifo"} << "it is not a regular file";
        QTest::newRow("journal is a link") << QString() << QStringList{"--journal", "RUNTIME/link"}
                                           << "it is a symbolic link, which is not followed";
        QTest::newRow("a password in the broker's address is never shown")
            << "mqtt=mqtt://hall:lectern7@127.0.0.1\n"
            << QStringList() << "not \"mqtt://hall:********@127.0.0.1\"";
        QTest::newRow("an account without a file")
            << QString() << QStringList{"--add-user", "alice", "--role", "admin"}
            << "--add-user and --remove-user need --users FILE";
        QTest::newRow("a role without an account")
            << QString() << QStringList{"--role", "admin"} << "--role goes with --add-user";
        QTest::newRow("a schedule with a wrong line")
            << "baud=9600\n"
            << QStringList{"--schedule", "CONFIG"}
            << "CONFIG: line 1: an entry is DAYS HH:MM ACTION";
        QTest::newRow("an accounts file that holds none")
            << "baud=9600\n"
            << QStringList{"--users", "CONFIG"} << "CONFIG, line 1: not NAME:ROLE:HASH";
        QTest::newRow("no such certificate authority file")
            << QString() << QStringList{"--mqtt",           "mqtt://127.0.0.1:1", "--mqtt-ca",
                                        "RUNTIME/none.pem", "--socket",           "RUNTIME/ca.sock"}
            << "cannot read the MQTT certificate authority file RUNTIME/none.pem: no such file";
        QTest::newRow("a web page for other machines without accounts")
            << QString() << QStringList{"--http", "0.0.0.0:0"} << "it needs --users FILE";
        QTest::newRow("a certificate without its key")
            << QString() << QStringList{"--http", "0", "--https-cert", "RUNTIME/c.pem"}
            << "--https-cert and --https-key go together";
        QTest::newRow("no such certificate")
            << QString() << QStringList{"--http",       "0",
                                        "--https-cert", "RUNTIME/c.pem",
                                        "--https-key",  "RUNTIME/k.pem",
                                        "--socket",     "RUNTIME/tls.sock"}
            << "RUNTIME/c.pem";
        QTest::newRow("a webhook's token is never shown")
            << "alert-webhook=ftp://hooks.example/T0KEN\n"
            << QStringList() << "not \"ftp://hooks.example/...\"";
        QTest::newRow("no such webhook secret file")
            << QString() << QStringList{"--alert-webhook",
                                        "https://hooks.example/x",
                                        "--alert-webhook-secret-file",
                                        "RUNTIME/none",
                                        "--socket",
                                        "RUNTIME/hook.sock"}
            << "cannot read the alert webhook password file RUNTIME/none";
        QTest::newRow("groups parted by commas, one of them wrong")
            << "group=floor-2, floor-3!\n"
            << QStringList() << "group in CONFIG takes group names of 1 to 64 letters";
        QTest::newRow("groups without a broker")
            << QString() << QStringList{"--group", "floor-2", "--socket", "RUNTIME/g.sock"}
            << "--group and --public-url need --mqtt";
        QTest::newRow("a name among the broker's own topics")
            << QString() << QStringList{"--name",   "_replies",      "--mqtt", "mqtt://127.0.0.1:1",
                                        "--socket", "RUNTIME/r.sock"}
            << "with --mqtt a name cannot start with \"_\"";
        QTest::newRow("who may use a pipe, which only Windows has")
            << "pipe-users=Users\n"
            << QStringList() << "pipe-users in CONFIG takes a value on Windows only";
        QTest::newRow("a mail address that is an option")
            << QString() << QStringList{"--alert-mail", "-oQ/tmp@x"} << "one mail address";
    }
    void refusesToStart() {
        QFETCH(QString, config);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        TempConfigHome home;
        const QString file = home.path() + QStringLiteral("/hall-a.conf");
        QFile(file).open(QIODevice::WriteOnly);
        if (!config.isEmpty()) {
            QFile write(file);
            QVERIFY(write.open(QIODevice::WriteOnly));
            write.write(config.toUtf8());
        }
        QVERIFY(QDir(m_runtime.path()).mkpath(QStringLiteral("open")));
        ::chmod(QFile::encodeName(m_runtime.path() + QStringLiteral("/open")), 0777);
        ::mkfifo(QFile::encodeName(m_runtime.path() + QStringLiteral("/fifo")), 0600);
        QFile::link(QStringLiteral("/dev/null"), m_runtime.path() + QStringLiteral("/link"));
        Service first(socketPath(), {});
        QVERIFY(!first.waitFor({"serving on unix:"}).isEmpty());
        for (QString& argument : arguments)
            argument.replace(QLatin1String("RUNTIME"), m_runtime.path())
                .replace(QLatin1String("CONFIG"), file);
        QProcess second;
        second.start(QStringLiteral(KAVO_SERVICE_PATH),
                     QStringList{"--config", file, "--port", "3", "--socket", socketPath()} +
                         arguments);
        QVERIFY(second.waitForFinished(kHang));
        QCOMPARE(second.exitCode(), 1);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        error.replace(QLatin1String("CONFIG"), file)
            .replace(QLatin1String("RUNTIME"), m_runtime.path());
        QVERIFY2(said.contains(error), qPrintable(said));
        QVERIFY(!said.contains(QLatin1String("lectern")));
        // The first is untouched: still answering on its socket.
        QVERIFY(Client(socketPath()).connected());
    }

    // A PJLink controller's conversation with a service of Class 1 or 2: each
    // request and the answer it gets; "wait MS" lets time pass.
    void pjlink_data() {
        QTest::addColumn<QString>("pjlinkClass");
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QStringList>("conversation"); // request, answer, request, answer ...
        QTest::newRow("power on: warming up, then on")
            << "1" << QStringList{"--warmup-ms", "1500"}
            << QStringList{"%1POWR ?",  "%1POWR=0", "%1POWR 1", "%1POWR=OK",
                           "%1POWR ?",  "%1POWR=3", "%1POWR 0", "%1POWR=ERR3",
                           "wait 4500", "",         "%1POWR ?", "%1POWR=1"};
        QTest::newRow("input set and read")
            << "1" << QStringList()
            << QStringList{"%1INPT 22", "%1INPT=OK",   "%1INPT ?", "%1INPT=22",
                           "%1INPT 31", "%1INPT=ERR2", "%1INST ?", "%1INST=11 21 22 51 52",
                           "%1INPT 52", "%1INPT=ERR3"};
        QTest::newRow("lamp, errors, mutes")
            << "1" << QStringList{"--lamp-hours", "2048"}
            << QStringList{"%1LAMP ?",  "%1LAMP=2048 0", "%1ERST ?",  "%1ERST=000000", "%1AVMT ?",
                           "%1AVMT=30", "%1AVMT 21",     "%1AVMT=OK", "%1AVMT ?",      "%1AVMT=21"};
        QTest::newRow("information")
            << "1" << QStringList()
            << QStringList{"%1NAME ?", "%1NAME=hall-a",
                           "%1INF1 ?", "%1INF1=KAVO",
                           "%1INF2 ?", "%1INF2=QV-TN310",
                           "%1INFO ?", "%1INFO=kavo-projectord " KAVO_VERSION,
                           "%1CLSS ?", "%1CLSS=1"};
        QTest::newRow("undefined, bad parameters, other classes")
            << "1" << QStringList()
            << QStringList{"%1XXXX ?", "%1XXXX=ERR1", "%1powr ?", "%1powr=ERR1",
                           "%2POWR ?", "%2POWR=ERR1", "%1POWR 2", "%1POWR=ERR2",
                           "%1POWR",   "%1POWR=ERR2", "%1CLSS 1", "%1CLSS=ERR2",
                           "%2INPT ?", "%2INPT=ERR1", "%2FREZ 1", "%2FREZ=ERR1"};
        QTest::newRow("a silent projector")
            << "1" << QStringList{"--no-answer"} << QStringList{"%1POWR 1", "%1POWR=ERR3"};
        QTest::newRow("the line down")
            << "1" << QStringList{"--hang-up-after", "1"} << QStringList{"wait 1500", "",
                                                                         "%1POWR 1",  "%1POWR=ERR3",
                                                                         "%1POWR 2",  "%1POWR=ERR2",
                                                                         "%1POWR ?",  "%1POWR=ERR3",
                                                                         "%1ERST ?",  "%1ERST=ERR3",
                                                                         "%1LAMP ?",  "%1LAMP=ERR3",
                                                                         "%1INPT ?",  "%1INPT=ERR3",
                                                                         "%1AVMT ?",  "%1AVMT=ERR3",
                                                                         "%1CLSS ?",  "%1CLSS=1"};
        QTest::newRow("Class 2: information")
            << "2" << QStringList()
            << QStringList{"%1CLSS ?",   "%1CLSS=2",       "%2SVER ?",   "%2SVER=" KAVO_VERSION,
                           "%2SNUM ?",   "%2SNUM=ERR1",    "%2INNM ?11", "%2INNM=INPUT1",
                           "%2INNM ?51", "%2INNM=NETWORK", "%2INNM ?31", "%2INNM=ERR2",
                           "%1SVER ?",   "%1SVER=ERR1",    "%2CLSS ?",   "%2CLSS=ERR1"};
        QTest::newRow("Class 2: extended inputs")
            << "2" << QStringList()
            << QStringList{
                   "%2INPT 22",   "%2INPT=OK", "%2INPT ?",    "%2INPT=22", "%2INPT 1A",
                   "%2INPT=ERR2", "%2INPT 6Z", "%2INPT=ERR2", "%2INST ?",  "%2INST=11 21 22 51 52",
                   "%1INPT ?",    "%1INPT=22"};
        QTest::newRow("Class 2: freeze and volume")
            << "2" << QStringList()
            << QStringList{"%2FREZ ?", "%2FREZ=0",    "%2FREZ 1", "%2FREZ=OK",
                           "%2FREZ ?", "%2FREZ=1",    "%2FREZ 2", "%2FREZ=ERR2",
                           "%2SVOL 1", "%2SVOL=OK",   "%2SVOL 0", "%2SVOL=OK",
                           "%2SVOL ?", "%2SVOL=ERR2", "%2MVOL 1", "%2MVOL=ERR1"};
        QTest::newRow("Class 2: what this projector lacks")
            << "2" << QStringList()
            << QStringList{"%2FILT ?", "%2FILT=ERR1", "%2RLMP ?", "%2RLMP=ERR1",
                           "%2RFIL ?", "%2RFIL=ERR1", "%2IRES ?", "%2IRES=ERR1",
                           "%2RRES ?", "%2RRES=ERR1", "%2XXXX ?", "%2XXXX=ERR1"};
    }
    void pjlink() {
        QFETCH(QString, pjlinkClass);
        QFETCH(QStringList, simulator);
        QFETCH(QStringList, conversation);
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, simulator);
        Service service(socketPath(),
                        {"--name", "hall-a", "--pjlink", "0", "--pjlink-class", pjlinkClass});
        Controller controller(listeningPort(service, QStringLiteral("PJLink on tcp:")));
        QCOMPARE(controller.greeting, QByteArray("PJLINK 0"));
        for (qsizetype n = 0; n + 1 < conversation.size(); n += 2) {
            const QString request = conversation[n];
            if (request.startsWith(QLatin1String("wait "))) {
                QTest::qWait(request.mid(5).toInt());
                continue;
            }
            QCOMPARE(QString::fromLatin1(controller.ask(request.toLatin1())), conversation[n + 1]);
        }
        QVERIFY(!service.waitFor({"pjlink:127.0.0.1:", conversation.filter("%").value(0) + " -> "})
                     .isEmpty());
    }

    // A controller finds the service by searching, and once connected it is
    // told of a change whoever made it: power through kavoctl, the line lost.
    void pjlinkNotifications_data() {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QStringList>("kavoctl"); // empty: nothing
        QTest::addColumn<QByteArray>("notification");
        QTest::newRow("power on through kavoctl")
            << QStringList{"--warmup-ms", "500"} << QStringList{"power", "on", "--wait=20"}
            << QByteArray("%2POWR=1\r");
        QTest::newRow("the line lost") << QStringList{"--hang-up-after", "5"} << QStringList()
                                       << QByteArray("%2ERST=000002\r");
    }
    void pjlinkNotifications() {
        QFETCH(QStringList, simulator);
        QFETCH(QStringList, kavoctl);
        QFETCH(QByteArray, notification);
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, simulator);
        Datagrams listener;
        Service service(socketPath(),
                        {"--pjlink", QStringLiteral("127.0.0.1:%1").arg(listener.port()),
                         "--poll-status", "1"});
        Controller controller(listeningPort(service, QStringLiteral("PJLink on tcp:")),
                              Datagrams::kController);
        QCOMPARE(controller.ask("%1POWR ?"), QByteArray("%1POWR=0"));
        QCOMPARE(listener.next("%2POWR="), QByteArray("%2POWR=0\r"));
        listener.send("%2SRCH\r", listener.port());
        const QRegularExpression mac(QStringLiteral("\\A%2ACKN=([0-9a-f]{2}:){5}[0-9a-f]{2}\r\\z"));
        QVERIFY(mac.match(QString::fromLatin1(listener.next("%2ACKN="))).hasMatch());
        if (!kavoctl.isEmpty()) {
            QProcess other;
            other.start(QStringLiteral(KAVOCTL_PATH),
                        kavoctl + QStringList{"--device", "unix:" + socketPath()});
            QVERIFY(other.waitForFinished(30000));
            QCOMPARE(other.exitCode(), 0);
        }
        QCOMPARE(listener.next(notification), notification);
    }

    // With a password: the digest of the greeting's number and the password
    // goes in front of the first request; a wrong one closes the connection.
    void pjlinkPassword_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("strangers"); // silent connections from 127.0.0.2 first
        QTest::addColumn<int>("guesses");   // wrong digests from 127.0.0.3 first
        QTest::newRow("right") << QByteArray("lectern 7") << QByteArray("%1POWR=0") << 0 << 0;
        QTest::newRow("wrong") << QByteArray("lectern 8") << QByteArray("PJLINK ERRA") << 0 << 0;
        QTest::newRow("missing") << QByteArray() << QByteArray("PJLINK ERRA") << 0 << 0;
        QTest::newRow("silent strangers hold no slot")
            << QByteArray("lectern 7") << QByteArray("%1POWR=0") << 16 << 0;
        QTest::newRow("guesses slow down, said once")
            << QByteArray("lectern 7") << QByteArray("%1POWR=0") << 0 << 40;
    }
    void pjlinkPassword() {
        QFETCH(QByteArray, password);
        QFETCH(int, strangers);
        QFETCH(int, guesses);
        TempConfigHome home;
        const QString file = home.path() + QStringLiteral("/pjlink.password");
        QFile secret(file);
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("lectern 7\n") > 0);
        secret.close();
        secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        SimulatedProjector projector(kSim, 3, {});
        Service service(socketPath(), {"--pjlink", "0", "--pjlink-password-file", file});
        const quint16 port = listeningPort(service, QStringLiteral("PJLink on tcp:"));
        QVERIFY(!service.waitFor({"can be read by other users (mode 0604)", "chmod 600 " + file})
                     .isEmpty());
        std::vector<std::unique_ptr<Controller>> silent;
        for (int n = 0; n < strangers; ++n)
            silent.push_back(std::make_unique<Controller>(port, "127.0.0.2"));
        int greeted = 0;
        for (int n = 0; n < guesses; ++n) {
            Controller guess(port, "127.0.0.3");
            greeted += guess.greeting.isEmpty() ? 0 : 1;
            guess.send(QByteArray(32, '0') + "%1POWR ?\r");
            guess.closed();
        }
        Controller controller(port);
        QVERIFY(controller.greeting.startsWith("PJLINK 1 "));
        const QByteArray digest =
            password.isEmpty() ? QByteArray()
                               : QCryptographicHash::hash(controller.greeting.mid(9) + password,
                                                          QCryptographicHash::Md5)
                                     .toHex();
        QTEST(controller.ask(digest + "%1POWR ?"), "answer");
        QCOMPARE(controller.closed(), password != "lectern 7");
        if (strangers > 0) {
            QVERIFY(
                !service.waitFor({"refused: 4 PJLink connections from 127.0.0.2 wait"}).isEmpty());
            QVERIFY(silent.front()->closed(8000));
            QVERIFY(!service.waitFor({"closed: no password digest within 5 s"}).isEmpty());
        }
        if (guesses > 0) {
            QVERIFY2(greeted <= 3, qPrintable(QString::number(greeted)));
            QCOMPARE(service.stop(), 0);
            QVERIFY2(service.journal().count("wrong or missing password digest") == 1,
                     qPrintable(service.journal()));
        }
        QVERIFY(!service.journal().contains("lectern"));
    }

    // What a controller may send that is not a request: answered or closed,
    // and the next controller served.
    void pjlinkBadInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("closed");
        QTest::newRow("without its CR") << QByteArray("%1POWR ?") << 1 << false;
        QTest::newRow("a 1 MB line") << QByteArray(1024 * 1024, '%') << 1 << true;
        QTest::newRow("binary junk") << QByteArray("\x00\xff\x1b[2J\r", 7) << 1 << true;
        QTest::newRow("a hundred connections") << QByteArray() << 100 << false;
        QTest::newRow("never sends: closed after 30 s") << QByteArray() << 1 << true;
    }
    void pjlinkBadInput() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, connections);
        QFETCH(bool, closed);
        TempConfigHome home;
        SimulatedProjector projector(kSim, 3, {});
        Service service(socketPath(), {"--pjlink", "0"});
        const quint16 port = listeningPort(service, QStringLiteral("PJLink on tcp:"));
        std::vector<std::unique_ptr<Controller>> controllers;
        for (int n = 0; n < connections; ++n) {
            controllers.push_back(std::make_unique<Controller>(port));
            controllers.back()->send(bytes);
        }
        const bool idle = QByteArray(QTest::currentDataTag()).startsWith("never");
        QCOMPARE(controllers.front()->closed(idle ? 33000 : 1000), closed);
        if (connections > 16) {
            QVERIFY(
                !service.waitFor({"refused: 16 PJLink connections are open already"}).isEmpty());
            QVERIFY(controllers.back()->closed());
        }
        controllers.clear();
        QByteArray answer;
        for (int attempt = 0; attempt < 3 && answer.isEmpty(); ++attempt)
            answer = Controller(port).ask("%1CLSS ?");
        QCOMPARE(answer, QByteArray("%1CLSS=2"));
    }

    // A socket file nobody answers on is replaced; the journal file rotates.
    void staleSocketAndRotation() {
        TempConfigHome home;
        const QString journal = home.path() + QStringLiteral("/journal.log");
        QFile full(journal);
        QVERIFY(full.open(QIODevice::WriteOnly) && full.resize(10 * 1024 * 1024 - 10));
        full.close();
        {
            Service killed(socketPath(), {});
            QVERIFY(!killed.waitFor({"serving on unix:"}).isEmpty());
        } // killed: its socket file stays
        QVERIFY(QFileInfo::exists(socketPath()));
        // A new journal file is not for everyone, whatever the umask.
        const mode_t mask = ::umask(0);
        Service service(socketPath(), {"--journal", journal});
        ::umask(mask);
        QVERIFY(!service.waitFor({"replaced the stale socket"}).isEmpty());
        QCOMPARE(service.stop(SIGHUP), 0);
        QCOMPARE(QFileInfo(journal + QStringLiteral(".1")).size(), 10 * 1024 * 1024 - 10);
        QFile rotated(journal);
        QVERIFY(rotated.open(QIODevice::ReadOnly));
        QVERIFY(rotated.readAll().contains("stopping: SIGHUP"));
        QCOMPARE(
            int(rotated.permissions() & (QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
            0);
        QVERIFY(!QFileInfo::exists(socketPath()));
    }
};

QTEST_GUILESS_MAIN(TestProjectord)
#include "tst_projectord.moc"
