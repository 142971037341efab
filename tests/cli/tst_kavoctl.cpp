// kavoctl as a process, the way scripts run it: no display, the simulated
// projector (or a bare pseudo-terminal) as COM<n> in a throw-away port folder,
// on a pseudo-terminal or listening on loopback TCP.

#include "cli_constants.h"
#include "fakes.h"
#include "group_request.h"
#include "kavo_version.h"
#include "kavoctl.h"
#include "line_settings.h"
#include "loopback_server.h"
#include "mqtt_broker.h"
#include "port_paths.h"
#include "pty_pair.h"
#include "qt_platform.h"
#include "qt_serial_port.h"
#include "simulated_projector.h"
#include "tcp_serial_port.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

using namespace kavo;
using namespace kavo::test;
using namespace std::chrono_literals;

namespace {

constexpr int kHang = 15000; // far beyond any reply window used here: only a hang reaches it

struct Outcome {
    int exitCode = -1; // -1: still running at kHang, or crashed
    QStringList out;   // stdout lines
    QStringList err;   // stderr lines
};

QStringList lines(const QByteArray& bytes) {
    QStringList split = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (split.constLast().isEmpty())
        split.removeLast();
    return split;
}

// Without any display, the way cron and systemd start it.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

void startKavoctl(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(KAVOCTL_PATH), arguments);
}

Outcome finished(QProcess& process) {
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(kHang);
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), lines(process.readAllStandardOutput()),
            lines(process.readAllStandardError())};
}

Outcome kavoctl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    startKavoctl(process, arguments);
    process.write(input);
    process.closeWriteChannel();
    return finished(process);
}

// The same through the shell, for standard streams a QProcess cannot give:
// `redirection` is appended to the command line, e.g. "<&-" or "> /dev/full".
Outcome kavoctlInShell(const QStringList& arguments, const QString& redirection) {
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", "exec \"$0\" \"$@\" " + redirection, KAVOCTL_PATH} + arguments);
    return finished(process);
}

const QString kC00 = QStringLiteral("TxD: C 0 0  [CR] \tRxD:  [ACK] ");
const QString kStandby = QStringLiteral("TxD: C R 0  [CR] \tRxD: 8 0  [CR] \tSTATUS: Stand by");

// Three services' retained topics as they publish them, and a fourth whose
// announcement was removed: its availability alone is left on the broker.
QList<std::pair<QString, QByteArray>> buildingTopics() {
    const auto info = [](const char* name, const char* description, QJsonArray groups) {
        return QJsonDocument(QJsonObject{{"name", name},
                                         {"description", description},
                                         {"groups", groups},
                                         {"url", QJsonValue()},
                                         {"alerts", QJsonArray()},
                                         {"model", "QV-TN310"},
                                         {"version", KAVO_VERSION}})
            .toJson(QJsonDocument::Compact);
    };
    return {
        {"kavo/hall-a/info", info("hall-a", "Hall A", {"floor-2", "lecture-halls"})},
        {"kavo/hall-a/availability", "online"},
        {"kavo/hall-a/state",
         R"({"power":"on","input":"input_1","lamp_hours":1200,"temperatures_c":[41.5,38]})"},
        {"kavo/hall-b/info", info("hall-b", "", {"floor-2"})},
        {"kavo/hall-b/availability", "online"},
        {"kavo/hall-b/state", R"({"power":"standby","input":"input_2","lamp_hours":80})"},
        {"kavo/hall-c/info", info("hall-c", "Aula", {"lecture-halls"})},
        {"kavo/hall-c/availability", "offline"},
        {"kavo/hall-c/state", R"({"power":"cooling_down","input":null,"lamp_hours":3999})"},
        {"kavo/hall-d/info", info("hall-d", "", {"floor-2"})},
        {"kavo/hall-d/info", ""},
        {"kavo/hall-d/availability", "offline"},
    };
}

void announceBuilding(Broker& broker) {
    Watcher watcher(broker.port);
    for (const auto& [topic, payload] : buildingTopics()) {
        watcher.publish(topic, payload, true);
        // A removal has no payload to wait for: the message after it says it was taken.
        QVERIFY(payload.isEmpty() || watcher.waitFor(topic, payload));
    }
}

class NoPorts final : public PortFactory {
  public:
    std::unique_ptr<SerialPort> createPort(const QString&) override {
        return unusablePort(QStringLiteral("no port here"));
    }
};

} // namespace

class TestKavoctl : public QObject {
    Q_OBJECT
    std::unique_ptr<Broker> m_broker;

  private slots:
    void exchangesWithTheProjector_data() {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err"); // a part of the one stderr line, or none

        const QStringList none;
        QTest::newRow("acknowledged") << none << QStringList{"send", "C00"} << QByteArray() << 0
                                      << QStringList{kC00} << QString();
        QTest::newRow("status read decoded") << none << QStringList{"send", "CR0"} << QByteArray()
                                             << 0 << QStringList{kStandby} << QString();
        QTest::newRow("status read in pieces")
            << QStringList{"--split", "1", "--split-gap-ms", "30"} << QStringList{"send", "CR0"}
            << QByteArray() << 0 << QStringList{kStandby} << QString();
        QTest::newRow("console line with its [CR] and description")
            << none << QStringList{"send", "C00[CR]     :POWER ON"} << QByteArray() << 0
            << QStringList{kC00} << QString();
        QTest::newRow("one after the other")
            << none << QStringList{"send", "CR0", "C00", "CR0"} << QByteArray() << 0
            << QStringList{kStandby, kC00, "TxD: C R 0  [CR] \tRxD: 4 0  [CR] \tSTATUS: Count down"}
            << QString();
        QTest::newRow("refused") << none << QStringList{"send", "C00", "XYZ"} << QByteArray() << 4
                                 << QStringList{kC00, "TxD: X Y Z  [CR] \tRxD: ?  [CR] "}
                                 << "refused \"XYZ\"";
        QTest::newRow("no answer")
            << QStringList{"--no-answer"} << QStringList{"send", "--timeout", "300", "C00"}
            << QByteArray() << 3 << QStringList{"TxD: C 0 0  [CR] \tRxD: X X X X"}
            << "no reply to \"C00\" within 300 ms";
        QTest::newRow("standard input")
            << none << QStringList{"send", "-"}
            << QByteArray("# before the first lecture\n\n  \nC00\r\nCR0[CR]  :status\n") << 0
            << QStringList{kC00, "TxD: C R 0  [CR] \tRxD: 4 0  [CR] \tSTATUS: Count down"}
            << QString();
        QTest::newRow("standard input: blanks and comments")
            << none << QStringList{"send", "-"} << QByteArray(" C00 \n\tCR0   # nightly\n#C01\n")
            << 0 << QStringList{kC00, "TxD: C R 0  [CR] \tRxD: 4 0  [CR] \tSTATUS: Count down"}
            << QString();
        QTest::newRow("bad input line stops there")
            << none << QStringList{"send", "-", "C01"} << QByteArray("C00\nC0\x01\n") << 1
            << QStringList{kC00} << "standard input, line 2: character 3";
        QTest::newRow("endless input line")
            << none << QStringList{"send", "-"} << QByteArray(100000, 'C') << 1 << QStringList()
            << "standard input, line 1: longer than 1024 characters";
        QTest::newRow("NUL in input") << none << QStringList{"send", "-"} << QByteArray(10, '\0')
                                      << 1 << QStringList() << "(0x00)";
        QTest::newRow("quiet") << none << QStringList{"send", "--quiet", "C00"} << QByteArray() << 0
                               << QStringList() << QString();
        QTest::newRow("quiet failure")
            << QStringList{"--no-answer"} << QStringList{"send", "-q", "--timeout", "100", "C00"}
            << QByteArray() << 3 << QStringList() << "no reply";
        const QStringList network{"--listen", "0"};
        QTest::newRow("network: acknowledged")
            << network << QStringList{"send", "C00"} << QByteArray() << 0 << QStringList{kC00}
            << QString();
        QTest::newRow("network: --device socket://")
            << network << QStringList{"send", "--device", "<server>", "CR0"} << QByteArray() << 0
            << QStringList{kStandby} << QString();
        QTest::newRow("network: dropped while waiting")
            << network + QStringList{"--no-answer", "--hang-up-after", "0.5"}
            << QStringList{"send", "C00", "CR0"} << QByteArray() << 3
            << QStringList{"TxD: C 0 0  [CR] \tRxD: X X X X"} << "the line was lost";
        QTest::newRow("verbs: an input")
            << none << QStringList{"input", "network"} << QByteArray() << 0
            << QStringList{"TxD: C 0 8  [CR] \tRxD:  [ACK] "} << QString();
        QTest::newRow("verbs: both mutes")
            << none << QStringList{"mute", "all", "off"} << QByteArray() << 0
            << QStringList{"TxD: C 0 E  [CR] \tRxD:  [ACK] ", "TxD: C 0 C  [CR] \tRxD:  [ACK] "}
            << QString();
        QTest::newRow("verbs: volume steps")
            << none << QStringList{"volume", "up", "2"} << QByteArray() << 0
            << QStringList(2, "TxD: C 0 9  [CR] \tRxD:  [ACK] ") << QString();
        QTest::newRow("power off --wait, in standby already")
            << none << QStringList{"power", "off", "--wait"} << QByteArray() << 0
            << QStringList{kStandby, "power off: in standby"} << QString();
        QTest::newRow("power on --wait, not on in time")
            << QStringList{"--warmup-ms", "5000"} << QStringList{"power", "on", "--wait=1"}
            << QByteArray() << 5
            << QStringList{kStandby, kC00, "TxD: C R 0  [CR] \tRxD: 4 0  [CR] \tSTATUS: Count down"}
            << "power on: still warming up after 1 s";
        QTest::newRow("lamp") << none << QStringList{"lamp"} << QByteArray() << 0
                              << QStringList{"LAMP-TIME:   1 5 3 7   Hour Use",
                                             "LAMP-STATUS: Lamp is OFF",
                                             "LAMP-MODE: Lamp Mode is NORMAL"}
                              << QString();
        QTest::newRow("status") << none << QStringList{"status"} << QByteArray() << 0
                                << QStringList{"power: standby", "input: input 1",
                                               "lamp: 1537 hours, mode normal, off",
                                               "temperatures: 24.0, 25.5, 26.0 \u00b0C",
                                               "errors: none"}
                                << QString();
    }
    void exchangesWithTheProjector() {
        QFETCH(QStringList, simulator);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        TempConfigHome home;
        SimulatedProjector projector(QStringLiteral(KAVO_SIM_PATH), 1, simulator);
        QVERIFY(QtSettingsStore()
                    .write(kStoreApplication, kStoreSection, kStoreComPort, "1")
                    .isEmpty());

        arguments.replaceInStrings(QStringLiteral("<server>"), projector.name());
        // Each reply must end its own wait: a window beyond kHang shows as a hang.
        if (!arguments.contains(QLatin1String("--timeout")))
            arguments << "--timeout"
                      << "60000";
        const Outcome outcome = kavoctl(arguments, input);
        QTEST(outcome.exitCode, "exitCode");
        QTEST(outcome.out, "out");
        QFETCH(QString, err);
        if (err.isEmpty()) {
            QCOMPARE(outcome.err, QStringList());
        } else {
            QCOMPARE(outcome.err.size(), 1);
            QVERIFY2(outcome.err[0].contains(err), qPrintable(outcome.err[0]));
        }
    }

    // Input that cannot be read and results that cannot be written are failures.
    void standardStreamsThatFail_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("redirection");
        QTest::addColumn<QString>("err");
        const QStringList send{"send", "--port", "1", "C00", "-"};
        QTest::newRow("input is a folder") << send << "< /"
                                           << "standard input cannot be read: Is a directory";
        QTest::newRow("input closed") << send << "<&-"
                                      << "standard input is closed";
        const QString full = QStringLiteral("cannot write to standard output: No space left");
        QTest::newRow("status to a full disk")
            << QStringList{"status", "--json", "--port", "1"} << "> /dev/full" << full;
        QTest::newRow("help to a full disk") << QStringList{"--help"} << "> /dev/full" << full;
    }
    void standardStreamsThatFail() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, redirection);
        QFETCH(QString, err);
        TempConfigHome home;
        SimulatedProjector projector(QStringLiteral(KAVO_SIM_PATH), 1, {});
        const Outcome outcome = kavoctlInShell(arguments, redirection);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err.size(), 1);
        QVERIFY2(outcome.err[0].startsWith("kavoctl: " + err), qPrintable(outcome.err[0]));
        if (arguments.contains(QLatin1String("send")))
            QCOMPARE(outcome.out, QStringList{kC00});
    }

    void noAnswerWaitsTheWholeWindowThenEnds() {
        TempConfigHome home;
        SimulatedProjector projector(QStringLiteral(KAVO_SIM_PATH), 2, {"--no-answer"});
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = kavoctl({"send", "--port", "2", "--timeout", "400", "C00", "CR0"});
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY(clock.elapsed() >= 2 * 400);
        QCOMPARE(projector.received(2), (QStringList{"C 0 0  [CR]", "C R 0  [CR]"}));
    }

    // A lookup that the resolver answers late is given up after 3 s, and the
    // program ends then, without waiting for it; ports looks all names up at once.
    void slowNameLookupsKeepTheBound_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("timedOut"); // lines saying so
        QTest::newRow("send") << QStringList{"send", "--device",
                                             "socket://projector.slow.test:4001", "C00"}
                              << 2 << 1;
        QTest::newRow("ports with eight such entries") << QStringList{"ports"} << 0 << 8;
    }
    void slowNameLookupsKeepTheBound() {
        QFETCH(QStringList, arguments);
        TempConfigHome home;
        for (int number = 1; number <= 8; ++number) {
            QVERIFY(writeEntry(
                portFolder(), number,
                QStringLiteral("socket://room%1.slow.test:4001\n").arg(number).toLatin1()));
        }
        QProcess process;
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KAVO_SLOW_RESOLVER));
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(KAVOCTL_PATH), arguments);
        const Outcome outcome = finished(process);
        // The resolver takes 10 s; 3 s for the lookups and some room for a loaded machine.
        QVERIFY2(clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        QTEST(outcome.exitCode, "exitCode");
        QTEST(int((outcome.out + outcome.err).filter("timed out after 3000 ms").size()),
              "timedOut");
    }

    void statusAsJson_data() {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << QStringList() << 0 << true;
        QTest::newRow("silent") << QStringList{"--no-answer"} << 3 << false;
        // Each reply comes after its window: none may be taken for the next read's.
        QTest::newRow("slower than the window") << QStringList{"--delay-ms", "400"} << 3 << false;
    }
    void statusAsJson() {
        QFETCH(QStringList, simulator);
        QFETCH(bool, answered);
        TempConfigHome home;
        SimulatedProjector projector(QStringLiteral(KAVO_SIM_PATH), 3, simulator);
        const Outcome outcome = kavoctl({"status", "--json", "--port", "3", "--timeout", "300"});
        QTEST(outcome.exitCode, "exitCode");

        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(outcome.out.join(QLatin1Char('\n')).toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QJsonObject reads = document.object();
        // The state, as the service keeps it: words and numbers, null when unread.
        const QJsonObject state = reads.take(QLatin1String("state")).toObject();
        const QJsonValue unread(QJsonValue::Null);
        QCOMPARE(state[QLatin1String("power")],
                 answered ? QJsonValue(QStringLiteral("standby")) : unread);
        QCOMPARE(state[QLatin1String("lamp_hours")], answered ? QJsonValue(1537) : unread);
        QCOMPARE(state[QLatin1String("temperatures_c")].toArray().size(), answered ? 3 : 0);
        QCOMPARE(state[QLatin1String("read_at")][QLatin1String("lamp_mode")].isString(), answered);
        // The summary's fields, errors known only once the power state is.
        const QJsonObject summary = reads.take(QLatin1String("summary")).toObject();
        QCOMPARE(summary[QLatin1String("power")], state[QLatin1String("power")]);
        QCOMPARE(summary[QLatin1String("errors")].isArray(), answered);
        QCOMPARE(reads.keys(), (QStringList{"LAMP-MODE", "LAMP-STATUS", "LAMP-TIME", "MODE",
                                            "SETTING", "STATUS", "TEMP"}));
        for (const QString& key : reads.keys()) {
            QCOMPARE(reads[key][QLatin1String("answered")].toBool(), answered);
            QCOMPARE(reads[key][QLatin1String("decoded")].isString(), answered);
            QCOMPARE(reads[key][QLatin1String("outcome")].toString(),
                     answered ? QStringLiteral("answered") : QStringLiteral("no answer"));
        }
        const QJsonValue lampTime = reads[QLatin1String("LAMP-TIME")];
        QCOMPARE(lampTime[QLatin1String("command")].toString(), QStringLiteral("CR3"));
        if (answered) {
            QCOMPARE(lampTime[QLatin1String("reply")].toString(), QStringLiteral("01537\r"));
            QCOMPARE(lampTime[QLatin1String("decoded")].toString(),
                     QStringLiteral("   1 5 3 7   Hour Use"));
        } else {
            QCOMPARE(lampTime[QLatin1String("trace")].toString(), QStringLiteral(" X X X X"));
        }
    }

    // Only a reply that ended as replies do is answered, and only then decoded.
    void malformedReplies_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("lost"); // the line is lost after the reply
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("local"); // --device unix:PATH, else socket://
        QTest::newRow("line feed for its CR")
            << "CR0" << QByteArray("00\n") << false << "unfinished" << false << false;
        QTest::newRow("lamp time of its length, no CR")
            << "CR3" << QByteArray("01537") << false << "unfinished" << false << false;
        QTest::newRow("power reply too long")
            << "CR0" << QByteArray("00x\r") << false << "undecoded" << true << false;
        QTest::newRow("lamp status too long")
            << "CR LAMPSTS" << QByteArray("000 1IX\r") << false << "undecoded" << true << false;
        QTest::newRow("power reply too long, over unix:")
            << "CR0" << QByteArray("00x\r") << false << "undecoded" << true << true;
        QTest::newRow("part of a reply, then the line lost")
            << "CR0" << QByteArray("8") << true << "line lost" << false << false;
    }
    void malformedReplies() {
        QFETCH(QString, command);
        QFETCH(QByteArray, reply);
        QFETCH(bool, lost);
        QFETCH(bool, local);
        LoopbackServer server(local);
        QProcess process;
        startKavoctl(process,
                     {"send", "--json", "--timeout", "300", "--device", server.name(), command});
        QCOMPARE(server.read(int(command.size()) + 1, 5s), command.toLatin1() + '\r');
        server.write(reply);
        if (lost) {
            QTest::qWait(50);
            server.hangUp();
        }
        const Outcome outcome = finished(process);
        QCOMPARE(outcome.exitCode, lost ? 3 : 4);
        const QJsonObject exchange =
            QJsonDocument::fromJson(outcome.out.join(QLatin1Char('\n')).toUtf8())
                .array()
                .at(0)
                .toObject();
        QCOMPARE(exchange[QLatin1String("reply")].toString(), QString::fromLatin1(reply));
        QTEST(exchange[QLatin1String("outcome")].toString(), "outcome");
        QTEST(exchange[QLatin1String("answered")].toBool(), "answered");
        QVERIFY(exchange[QLatin1String("decoded")].isNull());
        if (lost)
            QVERIFY(outcome.err.join(' ').contains("after part of the reply to \"CR0\" (RxD: 8 )"));
    }

    void list_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("among");
        QTest::newRow("everything")
            << QStringList() << 76 + 554
            << QStringList{"panel\t\tEND button: END", "basic\tC00\tPOWER ON"};
        QTest::newRow("lamp eco, any case")
            << QStringList{"lamp", "ECO"} << 7
            << QStringList{"panel\tCF LAMPMODE ECO1\tLAMP MODE: ECO1",
                           "extended set\tCF LAMPMODE ECO1\t", "extended set\tCF LAMPMODE ECO2\t"};
        QTest::newRow("an arrow and its catalogue entry")
            << QStringList{"volume", "up"} << 2
            << QStringList{"panel\tC09\tVOLUME: up",
                           "extended set\tCF VOLUME UP\tSet Volume value"};
        QTest::newRow("nothing") << QStringList{"lamp", "kettle"} << 0 << QStringList();
    }
    void list() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, among);
        const Outcome outcome = kavoctl(QStringList{"list"} + words);
        QCOMPARE(outcome.exitCode, 0);
        QTEST(int(outcome.out.size()), "rows");
        for (const QString& row : among)
            QVERIFY2(outcome.out.contains(row), qPrintable(row));
        for (const QString& row : outcome.out) {
            for (const QString& word : words)
                QVERIFY2(row.contains(word, Qt::CaseInsensitive), qPrintable(row));
        }
    }

    void portsPresentMissingAndBusy() {
        TempConfigHome home;
        SimulatedProjector projector(QStringLiteral(KAVO_SIM_PATH), 1, {});
        QVERIFY(makePortEntry(portFolder(), 2, PortEntryKind::Link, "/dev/kavo-no-such-device"));
        PtyPair held;
        QVERIFY(held.linkAs(portFolder(), 3));
        QtSerialPort panel(portDevicePath(3));
        QVERIFY(panel.open());
        // A network serial server takes one client at a time.
        SimulatedProjector server(QStringLiteral(KAVO_SIM_PATH), 4, {"--listen", "0"});
        const PortTarget target = resolvePortTarget(server.name());
        TcpSerialPort networkPanel(target.host, target.tcpPort);
        QVERIFY(networkPanel.open());
        QVERIFY(writeEntry(portFolder(), 5, "socket://no-such-host.invalid:4001\n"));
        QVERIFY(writeEntry(portFolder(), 6, "socket://10.0.0.5:0\n"));
        // Two entries for one free server: the first connection ends before the next.
        SimulatedProjector free(QStringLiteral(KAVO_SIM_PATH), 7, {"--listen", "0"});
        QVERIFY(writeEntry(portFolder(), 8, free.name().toLatin1() + '\n'));
        QVERIFY(QtSettingsStore()
                    .write(kStoreApplication, kStoreSection, kStoreComPort, "2")
                    .isEmpty());

        const Outcome outcome = kavoctl({"ports"});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.out.size() >= 15);
        const QString link = QStringLiteral(" (port folder)\t");
        const QString lockedBy = QStringLiteral(" is in use: process %1 holds its lock file %2.")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(serialLockFilePath(held.slavePath()));
        QCOMPARE(outcome.out[0],
                 "COM1\t" + shownDevice(portDevicePath(1)) + link + "present and openable");
        QCOMPARE(outcome.out[1], "COM2\t/dev/kavo-no-such-device" + link +
                                     "No such device: /dev/kavo-no-such-device.\tstored");
        QCOMPARE(outcome.out[2], "COM3\t" + held.slavePath() + link + held.slavePath() + lockedBy);
        QCOMPARE(outcome.out[3], "COM4\t" + server.name() + link + server.name() +
                                     ": busy (the server closed the connection as soon as it "
                                     "was made: it serves another client).");
        QCOMPARE(outcome.out[4], "COM5\tsocket://no-such-host.invalid:4001" + link +
                                     "socket://no-such-host.invalid:4001: host not found.");
        QCOMPARE(outcome.out[5], "COM6\t" + portDevicePath(6) + link + "No such device: " +
                                     portDevicePath(6) + " (port 0 is outside 1 to 65535).");
        QCOMPARE(outcome.out[6], "COM7\t" + free.name() + link + "present and openable");
        QCOMPARE(outcome.out[7], "COM8\t" + free.name() + link + "present and openable");
        for (const QString& line : outcome.out.mid(15))
            QVERIFY2(line.startsWith(QLatin1String("device\t/dev/")), qPrintable(line));
        QVERIFY(panel.isOpen());
        QVERIFY(networkPanel.isOpen());

        const Outcome send = kavoctl({"send", "--port", "3", "C00"});
        QCOMPARE(send.exitCode, 2);
        QCOMPARE(send.out, QStringList());
        QCOMPARE(send.err,
                 QStringList{"kavoctl: cannot open COM3: " + held.slavePath() + lockedBy});
        // A busy network serial server takes the connection and closes it at once.
        const Outcome busy = kavoctl({"send", "--port", "4", "C00"});
        QCOMPARE(busy.exitCode, 2);
        QCOMPARE(busy.err, QStringList{"kavoctl: cannot use COM4: the port closed the connection "
                                       "as soon as it was made (a network serial server does "
                                       "this while it serves another client)"});
    }

    void storedSettingsAreUsedAndKept_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("speed");
        QTest::newRow("stored 9600") << QStringList() << 9600;
        QTest::newRow("--baud over the store") << QStringList{"--baud", "19200"} << 19200;
    }
    void storedSettingsAreUsedAndKept() {
        QFETCH(QStringList, options);
        TempConfigHome home;
        PtyPair line;
        QVERIFY(line.linkAs(portFolder(), 4));
        QtSettingsStore store;
        QVERIFY(store.write(kStoreApplication, kStoreSection, kStoreComPort, "4").isEmpty());
        QVERIFY(store.write(kStoreApplication, kStoreSection, kStoreBaudRate, "96").isEmpty());
        QFile file(home.path() + QStringLiteral("/KAVO.conf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        const QDateTime written = QFileInfo(file).lastModified();

        QProcess process;
        startKavoctl(process, QStringList{"send", "--timeout", "10000", "C00"} + options);
        QCOMPARE(line.read(4, 5s), QByteArray("C00\r"));
        QTEST(line.slaveSpeed(), "speed"); // while the port is open: closing restores the line
        line.write("\x06");
        QCOMPARE(finished(process).exitCode, 0);
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QFileInfo(file).lastModified(), written);
    }

    // A line that never stops talking: the reply is cut where the panel's
    // receive buffer ends, and kavoctl ends there too.
    void replyFloodIsCapped() {
        TempConfigHome home;
        PtyPair line;
        QVERIFY(line.linkAs(portFolder(), 5));
        QProcess process;
        startKavoctl(process, {"send", "--port", "5", "--timeout", "10000", "C00"});
        QCOMPARE(line.read(4, 5s), QByteArray("C00\r"));
        // A few characters first, taken on their own, so that the flood's
        // pieces do not add up to the buffer's size by themselves.
        line.write("ZZZ");
        QDeadlineTimer deadline(kHang);
        while (line.slavePending() > 0 && !deadline.hasExpired())
            QTest::qWait(5);
        const QByteArray noise(4096, 'Z');
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            line.write(noise);
            process.waitForFinished(5);
        }
        const Outcome outcome = finished(process);
        QCOMPARE(outcome.exitCode, 4);
        QString trace = QStringLiteral(" ");
        for (int i = 0; i < 32767; ++i)
            trace += QLatin1String("Z ");
        QCOMPARE(outcome.out, QStringList{"TxD: C 0 0  [CR] \tRxD:" + trace});
        QCOMPARE(outcome.err.size(), 1);
    }

    void badInput_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QByteArray none;
        const QString longest(255, QLatin1Char('A'));
        QTest::newRow("no subcommand") << QStringList() << none << 1 << "no command given";
        QTest::newRow("unknown subcommand")
            << QStringList{"kettle", "on"} << none << 1 << "unknown command \"kettle\"";
        QTest::newRow("a verb without its word")
            << QStringList{"power"} << none << 1 << "power takes on or off";
        QTest::newRow("an input that is none")
            << QStringList{"input", "7"} << none << 1 << "input takes 1, 2, 3 or network";
        QTest::newRow("mute what") << QStringList{"mute", "on"} << none << 1
                                   << "mute takes picture, audio or all, then on or off";
        QTest::newRow("no volume steps")
            << QStringList{"volume", "up", "0"} << none << 1 << "from 1 to 50";
        QTest::newRow("--wait on an input")
            << QStringList{"input", "2", "--wait"} << none << 1 << "--wait is for power";
        QTest::newRow("unknown option")
            << QStringList{"send", "--colour", "C00"} << none << 1 << "Unknown option 'colour'";
        QTest::newRow("option without its value")
            << QStringList{"send", "C00", "--port"} << none << 1 << "Missing value";
        QTest::newRow("port 0") << QStringList{"send", "--port", "0", "C00"} << none << 1
                                << "--port takes a port number from 1 to 15, not \"0\"";
        QTest::newRow("port 16") << QStringList{"send", "--port", "16", "C00"} << none << 1
                                 << "not \"16\"";
        QTest::newRow("port abc") << QStringList{"status", "--port", "abc"} << none << 1
                                  << "not \"abc\"";
        QTest::newRow("baud 4800") << QStringList{"send", "--baud", "4800", "C00"} << none << 1
                                   << "--baud takes 9600 or 19200, not \"4800\"";
        QTest::newRow("timeout 0") << QStringList{"send", "--timeout", "0", "C00"} << none << 1
                                   << "--timeout takes milliseconds";
        QTest::newRow("timeout with a line end")
            << QStringList{"send", "--timeout", "5\n", "C00"} << none << 1 << "--timeout takes";
        QTest::newRow("timeout past a minute")
            << QStringList{"send", "--timeout", "60001", "C00"} << none << 1 << "not \"60001\"";
        QTest::newRow("port and device")
            << QStringList{"send", "--port", "1", "--device", "/dev/null", "C00"} << none << 1
            << "cannot be given together";
        QTest::newRow("send without commands")
            << QStringList{"send"} << none << 1 << "send needs a command";
        QTest::newRow("status with an argument")
            << QStringList{"status", "CR0"} << none << 1 << "status takes no arguments";
        QTest::newRow("schedule with an argument")
            << QStringList{"schedule", "next"} << none << 1 << "schedule takes no arguments";
        QTest::newRow("list with a port option")
            << QStringList{"list", "--port", "1"} << none << 1 << "list takes no option --port";
        QTest::newRow("empty command")
            << QStringList{"send", "C00", ""} << none << 1 << "command 2: the command is empty";
        QTest::newRow("only the [CR] marker")
            << QStringList{"send", "[CR]"} << none << 1 << "the command is empty";
        QTest::newRow("control character")
            << QStringList{"send", "C0\t0"} << none << 1
            << "character 3 of the command is not printable ASCII (0x09)";
        QTest::newRow("not ASCII") << QStringList{"send", "C0\u00e9"} << none << 1 << "(0xe9)";
        QTest::newRow("256 characters")
            << QStringList{"send", longest + "A"} << none << 1 << "longer than 255 characters";
        QTest::newRow("device is a folder")
            << QStringList{"send", "--device", "/", "C00"} << none << 2
            << "cannot open /: / is a folder, not a serial device.";
        QTest::newRow("device is a regular file")
            << QStringList{"send", "--device", QStringLiteral(KAVO_MAN_PAGE), "C00"} << none << 2
            << "is a regular file, not a serial device.";
        QTest::newRow("malformed network name")
            << QStringList{"send", "--device", "socket://10.0.0.5", "C00"} << none << 2
            << "cannot open socket://10.0.0.5: No such device: socket://10.0.0.5 "
               "(\"socket://10.0.0.5\" names no port; write socket://HOST:PORT).";
        QTest::newRow("host not found, the address said once")
            << QStringList{"send", "--device", "socket://no-such-host.invalid:4001", "C00"} << none
            << 2 << "cannot open socket://no-such-host.invalid:4001: host not found.";
        QTest::newRow("no such socket file, the path said once")
            << QStringList{"send", "--device", "unix:/run/kavo-none/hall.sock", "C00"} << none << 2
            << "cannot open unix:/run/kavo-none/hall.sock: no such socket file (the service";
        QTest::newRow("no port stored")
            << QStringList{"status"} << none << 2 << "none stored by the panel";
        QTest::newRow("a broker password on the command line")
            << QStringList{"list", "--broker", "mqtt://hall:secret@127.0.0.1"} << none << 1
            << "--broker takes an address without a password (give it with "
               "--broker-password-file";
        QTest::newRow("--group without a broker")
            << QStringList{"status", "--group", "floor-2"} << none << 1 << "--group needs --broker";
        QTest::newRow("raw commands on the broker")
            << QStringList{"send", "C00", "--broker", "mqtt://127.0.0.1"} << none << 1
            << "--broker is for list, status and the verbs, not send";
        QTest::newRow("a verb on the broker for nobody")
            << QStringList{"power", "on", "--broker", "mqtt://127.0.0.1"} << none << 1
            << "power on --broker takes projector names or --group G";
        QTest::newRow("volume steps on the broker")
            << QStringList{"volume", "up", "3", "hall-a", "--broker", "mqtt://127.0.0.1"} << none
            << 1 << "volume across the building goes one step a request";
        QTest::newRow("status on the broker of nothing")
            << QStringList{"status", "--broker", "mqtt://127.0.0.1"} << none << 1
            << "status --broker takes projector names or --group G";
        QTest::newRow("a broker with a port option")
            << QStringList{"list", "--broker", "mqtt://127.0.0.1", "--port", "1"} << none << 1
            << "--broker takes no option --port";
        QTest::newRow("a broker password file that is none")
            << QStringList{"list", "--broker", "mqtt://hall@127.0.0.1:1", "--broker-password-file",
                           "/"}
            << none << 2 << "cannot read the broker password file /: not a file";
    }
    void badInput() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, err);
        TempConfigHome home;
        const Outcome outcome = kavoctl(arguments, input);
        QTEST(outcome.exitCode, "exitCode");
        QCOMPARE(outcome.out, QStringList());
        QCOMPARE(outcome.err.size(), 1);
        QVERIFY2(outcome.err[0].startsWith(QLatin1String("kavoctl: ")), qPrintable(outcome.err[0]));
        QVERIFY2(outcome.err[0].contains(err), qPrintable(outcome.err[0]));
    }

    // "URL" stands for the broker's address; --json rows give each object as
    // "name availability power groups".
    void acrossTheBuilding_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        const QStringList statusAB{"hall-a: online, groups floor-2,lecture-halls",
                                   "  power: on",
                                   "  input: input 1",
                                   "  lamp: 1200 hours",
                                   "  temperatures: 41.5, 38.0 \u00b0C",
                                   "  errors: none",
                                   "hall-b: online, groups floor-2",
                                   "  power: standby",
                                   "  input: input 2",
                                   "  lamp: 80 hours",
                                   "  temperatures: not known",
                                   "  errors: none"};
        QTest::newRow("list: the announced, sorted")
            << QStringList{"list"} << 0
            << QStringList{"hall-a  online   on            input 1  1200 h  floor-2,lecture-halls  "
                           "Hall A",
                           "hall-b  online   standby       input 2  80 h    floor-2",
                           "hall-c  offline  cooling down  -        3999 h  lecture-halls          "
                           "Aula"}
            << "";
        QTest::newRow("list as JSON") << QStringList{"list", "--json"} << 0
                                      << QStringList{"hall-a online on floor-2,lecture-halls",
                                                     "hall-b online standby floor-2",
                                                     "hall-c offline cooling_down lecture-halls"}
                                      << "";
        QTest::newRow("list under another base")
            << QStringList{"list", "--base", "school/av"} << 0 << QStringList() << "";
        QTest::newRow("status by names, all online")
            << QStringList{"status", "hall-b", "hall-a"} << 0 << statusAB << "";
        QTest::newRow("status by group")
            << QStringList{"status", "--group", "floor-2"} << 0 << statusAB << "";
        QTest::newRow("status of a group with one offline")
            << QStringList{"status", "--group", "lecture-halls"} << 6
            << QStringList{"hall-a  online   on            input 1  1200 h  floor-2,lecture-halls  "
                           "Hall A",
                           "hall-c  offline  cooling down  -        3999 h  lecture-halls          "
                           "Aula"}
            << "kavoctl: hall-c: offline";
        QTest::newRow("status of an unknown name")
            << QStringList{"status", "hall-a", "hall-x"} << 6
            << QStringList{"hall-a  online   on  input 1  1200 h  floor-2,lecture-halls  Hall A",
                           "hall-x  unknown"}
            << "kavoctl: hall-x: not on the broker under kavo/";
        QTest::newRow("status of a removed one")
            << QStringList{"status", "hall-d"} << 6 << QStringList{"hall-d  unknown"}
            << "kavoctl: hall-d: not on the broker under kavo/";
        QTest::newRow("status as JSON, one offline")
            << QStringList{"status", "--json", "hall-c", "hall-x"} << 6
            << QStringList{"hall-c offline cooling_down lecture-halls", "hall-x unknown  "}
            << "kavoctl: hall-x: not on the broker under kavo/";
        QTest::newRow("an empty group")
            << QStringList{"status", "--group", "floor-9"} << 6 << QStringList()
            << "no projector on the broker is in group floor-9";
    }
    void acrossTheBuilding() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        if (!m_broker) {
            m_broker = std::make_unique<Broker>();
            announceBuilding(*m_broker);
        }
        const Outcome outcome = kavoctl(QStringList{"--broker", m_broker->url()} + arguments);
        QTEST(outcome.exitCode, "exitCode");
        QStringList got = outcome.out;
        if (arguments.contains(QLatin1String("--json"))) {
            got.clear();
            const QJsonArray array =
                QJsonDocument::fromJson(outcome.out.join(QLatin1Char('\n')).toUtf8()).array();
            for (const QJsonValue& value : array) {
                const QJsonObject object = value.toObject();
                QStringList groups;
                for (const QJsonValue& group : object.value("groups").toArray())
                    groups << group.toString();
                got << QStringList{object.value("name").toString(),
                                   object.value("availability").toString(),
                                   object.value("summary").toObject().value("power").toString(),
                                   groups.join(QLatin1Char(','))}
                           .join(QLatin1Char(' '));
            }
        }
        QCOMPARE(got, out);
        QCOMPARE(outcome.err.isEmpty(), err.isEmpty());
        QVERIFY2(outcome.err.join(QLatin1Char('\n')).contains(err),
                 qPrintable(outcome.err.join(QLatin1Char('\n'))));
    }

    // In-process on a fake broker holding the building above: `answers` are
    // the services' answers in turn, NAME=OUTCOME[:DETAIL], "+" first: after
    // the answer limit, "~" first: with another correlation. `asked`: what
    // was published; --json is compared compact.
    void verbsAcrossTheBuilding_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("a group off, waiting for each")
            << QStringList{"power", "off", "--group", "floor-2", "--wait"}
            << QStringList{"hall-a=accepted", "hall-b=accepted", "hall-b=reached:standby",
                           "hall-a=reached:standby"}
            << QStringList{"kavo/hall-a/power/set OFF", "kavo/hall-b/power/set OFF"} << 0
            << QStringList{"hall-a  reached  standby", "hall-b  reached  standby"} << "";
        QTest::newRow("one refused, one offline")
            << QStringList{"mute", "all", "on", "hall-a", "hall-b", "hall-c"}
            << QStringList{"hall-a=accepted", "hall-b=refused:the line is down"}
            << QStringList{"kavo/hall-a/action mute all on", "kavo/hall-b/action mute all on"} << 7
            << QStringList{"hall-a  accepted", "hall-b  refused    the line is down",
                           "hall-c  no answer  offline"}
            << "mute all on: 2 of 3 not done: 1 no answer, 1 refused";
        QTest::newRow("the broker refuses one")
            << QStringList{"power", "off", "hall-a", "hall-b"}
            << QStringList{"!hall-a", "hall-b=accepted"}
            << QStringList{"kavo/hall-a/power/set OFF", "kavo/hall-b/power/set OFF"} << 7
            << QStringList{"hall-a  refused   the broker would not pass it on: not authorized",
                           "hall-b  accepted"}
            << "power off: 1 of 2 not done: 1 refused";
        QTest::newRow("a forged answer and late ones")
            << QStringList{"power", "on", "hall-b", "hall-a", "--wait"}
            << QStringList{"~hall-b=accepted", "hall-a=accepted", "+hall-b=accepted",
                           "+hall-b=reached:on", "+hall-a=reached:on"}
            << QStringList{"kavo/hall-a/power/set ON", "kavo/hall-b/power/set ON"} << 7
            << QStringList{"hall-a  reached    on", "hall-b  no answer"}
            << "power on: 1 of 2 not done: 1 no answer";
        QTest::newRow("accepted, no result in the wait")
            << QStringList{"freeze", "on", "hall-a", "--wait=60"} << QStringList{"hall-a=accepted"}
            << QStringList{"kavo/hall-a/action freeze on"} << 7
            << QStringList{"hall-a  accepted  no result within 60 s"}
            << "freeze on: 1 of 1 not done: 1 accepted";
        QTest::newRow("as JSON")
            << QStringList{"input", "network", "hall-a", "--json"} << QStringList{"hall-a=accepted"}
            << QStringList{"kavo/hall-a/action input network"} << 0
            << QStringList{R"([{"detail":"","name":"hall-a","outcome":"accepted"}])"} << "";
        QTest::newRow("an unknown name sends nothing")
            << QStringList{"power", "off", "hall-a", "hall-d"} << QStringList() << QStringList()
            << 6 << QStringList() << "hall-d: not on the broker under kavo/";
        QTest::newRow("a group of nobody")
            << QStringList{"power", "off", "--group", "floor-9"} << QStringList() << QStringList()
            << 6 << QStringList() << "no projector on the broker is in group floor-9";
    }
    void verbsAcrossTheBuilding() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, answers);
        FakeClock clock;
        FakeSettingsStore store;
        NoPorts ports;
        FakeMqttLink* link = nullptr;
        cli::CliPlatform platform{store, ports, clock, [&link](MqttSettings) {
                                      auto made = std::make_unique<FakeMqttLink>();
                                      link = made.get();
                                      return made;
                                  }};
        QString outText;
        QString errText;
        QTextStream out(&outText);
        QTextStream errStream(&errText);
        QBuffer input;
        cli::Kavoctl program(platform, out, errStream, input);
        std::optional<int> exitCode;
        program.start(QStringList{"kavoctl", "--broker", "mqtt://tech@127.0.0.1"} + arguments,
                      [&exitCode](int code) { exitCode = code; });
        QVERIFY(link);
        link->events.connected();
        for (const auto& [topic, payload] : buildingTopics())
            link->arrive(topic, payload);
        clock.advance(cli::kBrokerQuiet);

        QStringList asked;
        const MqttRequest sent =
            link->published.empty() ? MqttRequest() : link->published[0].request;
        for (const auto& [topic, payload, request] : link->published) {
            asked << topic + ' ' + payload;
            QVERIFY(request.correlation == sent.correlation && sent.correlation.size() == 16);
            QVERIFY(request.responseTopic.startsWith("kavo/_replies/tech/") &&
                    link->subscribed.contains(request.responseTopic));
            QVERIFY2(request.requester.startsWith("kavoctl:") && isRequesterName(request.requester),
                     qPrintable(request.requester));
        }
        asked.sort();
        QTEST(asked, "asked");
        const auto answer = [&](bool late) {
            for (QString each : answers) {
                if (each.startsWith('+') != late)
                    continue;
                if (each.startsWith('!')) { // the broker refuses the request to that one
                    for (const FakeMqttLink::Published& message : link->published) {
                        if (message.topic.startsWith("kavo/" + each.mid(1) + '/'))
                            link->events.refused(message.topic, sent.correlation, "not authorized");
                    }
                    continue;
                }
                const QByteArray correlation = each.startsWith('~') ? "forged" : sent.correlation;
                each.remove(QRegularExpression("^[+~]"));
                const QString outcome = each.section('=', 1);
                link->arrive(sent.responseTopic,
                             QJsonDocument(QJsonObject{{"name", each.section('=', 0, 0)},
                                                       {"outcome", outcome.section(':', 0, 0)},
                                                       {"detail", outcome.section(':', 1)}})
                                 .toJson(),
                             MqttRequest{{}, correlation, {}});
            }
        };
        answer(false);
        // Never ended inside the broker's callback: stopping the link there would lock it.
        QVERIFY(answers.isEmpty() || !exitCode);
        clock.advance(cli::kAnswerWithin);
        answer(true);
        clock.advance(cli::kDefaultPowerWait);
        QTEST(exitCode.value_or(-1), "exitCode");
        if (arguments.contains("--json"))
            outText = QJsonDocument::fromJson(outText.toUtf8()).toJson(QJsonDocument::Compact);
        QTEST(outText.split('\n', Qt::SkipEmptyParts), "out");
        QFETCH(QString, err);
        QCOMPARE(errText, err.isEmpty() ? err : "kavoctl: " + err + '\n');
    }

    void noBrokerIsExitTwo() {
        QTcpServer free;
        QVERIFY(free.listen(QHostAddress::LocalHost, 0));
        const quint16 port = free.serverPort();
        free.close();
        const Outcome outcome =
            kavoctl({"--broker", QStringLiteral("mqtt://127.0.0.1:%1").arg(port), "list"});
        QCOMPARE(outcome.exitCode, 2);
        QCOMPARE(outcome.out, QStringList());
        QCOMPARE(outcome.err,
                 QStringList{QStringLiteral("kavoctl: cannot connect to the MQTT broker at "
                                            "127.0.0.1:%1: connection refused")
                                 .arg(port)});
    }

    void helpFitsAScreenAndTheManPageKnowsItsOptions() {
        const Outcome help = kavoctl({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.size() <= 24);
        for (const QString& line : help.out)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        QFile page(QStringLiteral(KAVO_MAN_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString roff = QString::fromUtf8(page.readAll()).remove(QLatin1Char('\\'));
        static const QRegularExpression option(QStringLiteral("--[a-z]+"));
        for (const auto& match : option.globalMatch(help.out.join(QLatin1Char(' '))))
            QVERIFY2(roff.contains(match.captured()), qPrintable(match.captured()));

        QCOMPARE(kavoctl({"--version"}).out, QStringList{"kavoctl " KAVO_VERSION});
    }
};

QTEST_GUILESS_MAIN(TestKavoctl)
#include "tst_kavoctl.moc"
