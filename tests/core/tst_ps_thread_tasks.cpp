// Every row of the worker's task table against the simulated supply: the
// wire lines a task sends, what it stores in the record, and which signals
// it emits on which outcome (refused, silent, short and odd replies).

#include <QtTest>

#include "support/worker_rig.h"


// Runs each worker task, one tick at a time, against a simulated supply, and checks three things
// per tick: the request lines sent, the signals emitted in order, and chosen fields of the record.
// One rig is built in initTestCase and shared by every row and test function. Knobs are cleared
// before each row and then set for that tick only. task_data holds the table and task replays one
// row. Each expectation either names a value or says a field must equal what the record held
// before the tick. tasksRunInQueueOrder then checks that state carries from one task to the next
// inside a single tick.
class TestPsThreadTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Qt pairs this table with task(): task runs once per row, with its columns read back by
    // QFETCH under the same names and types.
    void task_data();
    void task();
    // Declared last, so Qt runs it after every row of task, on the same rig and worker state.
    void tasksRunInQueueOrder();

private:
    // Owned here and shared by every row, so record contents carry over from one row to the next.
    // That is why the "~" expectations compare against the record before the tick and not against
    // fixed values.
    std::unique_ptr<WorkerRig> rig;
};

void TestPsThreadTasks::initTestCase()
{
    // Created once per run, not per row. The model string is handed to the rig as it stands, and
    // its meaning is not checked here.
    rig = std::make_unique<WorkerRig>(QStringLiteral("KORV-MX-3T4"));
    // These set-points are stored before start and never changed. Rows 23–26 rely on them: 1.25
    // must go out as "MWI:1.2500000000" and -3.5 as "MWV:-3.5000000000", with ten decimals.
    rig->worker.set_current(1.25);
    rig->worker.set_voltage(-3.5);
    // A false return aborts the whole test case, so no row runs against a worker that did not
    // start.
    QVERIFY(rig->start(10, 300));
}

void TestPsThreadTasks::cleanupTestCase()
{
    // Stopping must succeed before the rig is destroyed; reset() then releases it while the test
    // object still exists.
    QVERIFY(rig->stop());
    rig.reset();
}

void TestPsThreadTasks::init()
{
    // Runs before every data row, so a knob set for one row, even one its tick never used, cannot
    // change the replies seen by the next.
    rig->sim.clearKnobs();
}

// Columns:
//   id, params      the task as queued
//   knobs           "refuse|<line>|<code>", "silent|<line>", "reply|<line>|<bytes>"
//   wire            request lines of the tick
//   emitted         the worker's signals of the tick, in order
//   fields          "<field>=<value>" on the record of the tick's last
//                   data_ready, or "<field>~" for "as before the tick"
void TestPsThreadTasks::task_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("knobs");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("fields");

    // Holds one null string, so tasks that take no parameters are still queued with a one-entry
    // parameter list.
    const QStringList none{QString()};
    // Shorthand for rows whose tick emits nothing but data_ready.
    const QStringList dr{"data_ready"};
    using L = QStringList;

    // Commands without a result.
    QTest::newRow("0 on") << 0 << none << L{} << L{"MON"} << dr << L{};
    QTest::newRow("1 off") << 1 << none << L{} << L{"MOFF"} << dr << L{};
    QTest::newRow("2 reset") << 2 << none << L{} << L{"MRESET"} << dr << L{};
    // A refused command still goes out on the wire; the refusal code from the knob (9) comes back
    // in replyErrorSignal before data_ready. No field is checked.
    QTest::newRow("1 off refused") << 1 << none << L{"refuse|MOFF|9"} << L{"MOFF"}
                                   << L{"replyErrorSignal(9)", "data_ready"} << L{};
    QTest::newRow("11 save") << 11 << none << L{} << L{"MSAVE"} << dr << L{};
    QTest::newRow("16 reboot") << 16 << none << L{} << L{"MREBOOT"} << dr << L{};

    // Plain reads into a field.
    QTest::newRow("3 current") << 3 << none << L{"reply|MRI|#MRI:1.5\r\n"} << L{"MRI"} << dr
                               << L{"current=1.5", "current_avg=1.5000"};
    // The "~" check requires the current field to keep its pre-tick value after a refusal, even
    // though data_ready still fires.
    QTest::newRow("3 current refused feeds the old reading again")
        << 3 << none << L{"refuse|MRI|5"} << L{"MRI"} << L{"replyErrorSignal(5)", "data_ready"}
        << L{"current~"};
    QTest::newRow("4 voltage") << 4 << none << L{"reply|MRV|#MRV:-2\r\n"} << L{"MRV"} << dr
                               << L{"voltage=-2"};
    // The reply text "1A" is kept as the status string, and its hexadecimal value 0x1A = 26
    // becomes status_reg.
    QTest::newRow("5 status") << 5 << none << L{"reply|MST|#MST:1A\r\n"} << L{"MST"}
                              << L{"status_read", "data_ready"}
                              << L{"status=1A", "status_reg=26"};
    // Text that does not parse as hexadecimal is still stored as status, while status_reg falls to
    // 0.
    QTest::newRow("5 status not hexadecimal") << 5 << none << L{"reply|MST|#MST:zz\r\n"}
                                              << L{"MST"} << L{"status_read", "data_ready"}
                                              << L{"status=zz", "status_reg=0"};
    // With no reply, the error code is -2, not a knob code. status_read is still emitted after the
    // error, and both status fields keep their old values.
    QTest::newRow("5 status silent") << 5 << none << L{"silent|MST"} << L{"MST"}
                                     << L{"replyErrorSignal(-2)", "status_read", "data_ready"}
                                     << L{"status~", "status_reg~"};
    QTest::newRow("6 temperature") << 6 << none << L{"reply|MRT|#MRT:40.5\r\n"} << L{"MRT"}
                                   << L{"temperature_read", "data_ready"}
                                   << L{"temperature=40.5"};
    QTest::newRow("6 temperature refused") << 6 << none << L{"refuse|MRT|7"} << L{"MRT"}
                                           << L{"replyErrorSignal(7)", "temperature_read", "data_ready"}
                                           << L{"temperature~"};
    QTest::newRow("7 dc link") << 7 << none << L{"reply|MRP|#MRP:48.1\r\n"} << L{"MRP"}
                               << L{"dc_link_read", "data_ready"} << L{"dc_link=48.1"};
    QTest::newRow("8 leakage") << 8 << none << L{"reply|MGC|#MGC:0.01\r\n"} << L{"MGC"}
                               << L{"leakage_current_read", "data_ready"}
                               << L{"leakage_current=0.01"};
    // The request line is the query form "PASSWORD:?", but the reply is keyed on "PASSWORD". The
    // number after the colon is stored as text.
    QTest::newRow("13 privileges") << 13 << none << L{"reply|PASSWORD|#PASSWORD:2\r\n"}
                                   << L{"PASSWORD:?"} << L{"privileges_read", "data_ready"}
                                   << L{"privileges=2"};
    // The poll reads the identifier too: the reply differs from what it read.
    QTest::newRow("15 id") << 15 << none << L{"reply|MRID|#MRID:PS-77\r\n"} << L{"MRID"}
                           << L{"id_read", "data_ready"} << L{"ID=PS-77"};
    // Unlike the plain MRI/MRV reads, this request and those for update mode and float mode end in
    // ":?"; the trigger row below sends bare "TRIG".
    QTest::newRow("17 loop mode") << 17 << none << L{"reply|LOOP|#LOOP:V\r\n"} << L{"LOOP:?"}
                                  << L{"loop_mode_read", "data_ready"} << L{"loop_mode=V"};
    QTest::newRow("18 update mode") << 18 << none << L{"reply|UPMODE|#UPMODE:SFP\r\n"}
                                    << L{"UPMODE:?"} << L{"update_mode_read", "data_ready"}
                                    << L{"update_mode=SFP"};
    QTest::newRow("32 trigger") << 32 << none << L{"reply|TRIG|#TRIG:EXT\r\n"} << L{"TRIG"}
                                << L{"trigger_mode_read", "data_ready"} << L{"trigger_mode=EXT"};
    QTest::newRow("37 float mode") << 37 << none << L{"reply|SETFLOAT|#SETFLOAT:F\r\n"}
                                   << L{"SETFLOAT:?"} << L{"float_mode_read", "data_ready"}
                                   << L{"float_mode=F"};

    // Rule A: memory cells.
    QTest::newRow("9 read cell") << 9 << L{"7"} << L{"reply|MRG:7|#MRG:7:42\r\n"} << L{"MRG:7"}
                                 << L{"memory_cell_read_result(7,0)", "memory_data_read(7)", "data_ready"}
                                 << L{"mem[7]=42"};
    // On refusal the knob code (3) reaches both replyErrorSignal and the second argument of
    // memory_cell_read_result. memory_data_read still fires and cell 7 is unchanged.
    QTest::newRow("9 read cell refused") << 9 << L{"7"} << L{"refuse|MRG:7|3"} << L{"MRG:7"}
                                         << L{"replyErrorSignal(3)", "memory_cell_read_result(7,3)", "memory_data_read(7)",
                                               "data_ready"}
                                         << L{"mem[7]~"};
    // Silence reports -2 in the same places a refusal reports its code; the cell keeps its old
    // value.
    QTest::newRow("9 read cell silent") << 9 << L{"7"} << L{"silent|MRG:7"} << L{"MRG:7"}
                                        << L{"replyErrorSignal(-2)", "memory_cell_read_result(7,-2)",
                                              "memory_data_read(7)", "data_ready"}
                                        << L{"mem[7]~"};
    // Cell 250 is outside the record. No knob is set, yet the rows expect code 3. The field check
    // falls on mem[199], which must stay as before the tick.
    QTest::newRow("9 read cell outside the record")
        << 9 << L{"250"} << L{} << L{"MRG:250"}
        << L{"replyErrorSignal(3)", "memory_cell_read_result(250,3)", "memory_data_read(250)", "data_ready"} << L{"mem[199]~"};
    // A negative cell is still sent on the wire unchanged. The signals carry -1 with code 3, and
    // mem[0] must stay as it was.
    QTest::newRow("9 read cell negative") << 9 << L{"-1"} << L{} << L{"MRG:-1"}
                                          << L{"replyErrorSignal(3)", "memory_cell_read_result(-1,3)", "memory_data_read(-1)",
                                                "data_ready"}
                                          << L{"mem[0]~"};
    // The parameter "x" goes out verbatim as "MRG:x". The signals report cell 0, and the value 9
    // from the reply lands in mem[0].
    QTest::newRow("9 read cell not a number is cell 0")
        << 9 << L{"x"} << L{"reply|MRG:x|#MRG:x:9\r\n"} << L{"MRG:x"}
        << L{"memory_cell_read_result(0,0)", "memory_data_read(0)", "data_ready"} << L{"mem[0]=9"};
    // The wire keeps "abc" as given, but the record must hold "ABC", so the stored copy is
    // upper-cased.
    QTest::newRow("10 write cell") << 10 << L{"4", "abc"} << L{} << L{"MWG:4:abc"}
                                   << L{"memory_data_write(4)", "data_ready"} << L{"mem[4]=ABC"};
    // The knob is keyed on "MWG" alone yet matches the request "MWG:4:abc". After the refusal,
    // mem[4] keeps its earlier value.
    QTest::newRow("10 write cell refused") << 10 << L{"4", "abc"} << L{"refuse|MWG|5"}
                                           << L{"MWG:4:abc"}
                                           << L{"replyErrorSignal(5)", "memory_data_write(4)", "data_ready"}
                                           << L{"mem[4]~"};
    // The write is acknowledged with "#AK" and raises no error signal, but cell 300 lies outside
    // the record, so mem[199] must be left unchanged.
    QTest::newRow("10 write cell outside the record")
        << 10 << L{"300", "1"} << L{"reply|MWG|#AK\r\n"} << L{"MWG:300:1"}
        << L{"memory_data_write(300)", "data_ready"} << L{"mem[199]~"};

    // Password.
    QTest::newRow("12 password accepted") << 12 << L{"PS-ADMIN"} << L{} << L{"PASSWORD:PS-ADMIN"}
                                          << L{"password_set(0)", "data_ready"} << L{};
    // No knob is set here; the rejection with code 7 comes from the simulated supply itself. The
    // same code is passed to password_set after replyErrorSignal.
    QTest::newRow("12 password refused") << 12 << L{"wrong"} << L{} << L{"PASSWORD:wrong"}
                                         << L{"replyErrorSignal(7)", "password_set(7)", "data_ready"}
                                         << L{};

    // Rule B: identity.
    QTest::newRow("14 identity KORV-MX-Q")
        << 14 << none << L{"reply|VER|#VER:XX KORV-MX-Q 9A:1.4.2\r\n", "reply|MRG:130|#MRG:130:AIN,TRIG\r\n"}
        << L{"VER", "MRG:130"} << L{"version_model_capabilities_read", "data_ready"}
        << L{"model_complete=XX KORV-MX-Q 9A", "fw_version=1.4.2", "model=KORV-MX-Q",
             "model_type=Monopolar", "capabilities=AIN,TRIG"};
    // A model name that begins with the name of the next row's model must still be recognised as
    // its own model and typed Bipolar. Capabilities are not checked here.
    QTest::newRow("14 identity KORV-MX-3T4 is not KORV-MX")
        << 14 << none << L{"reply|VER|#VER:KORV-MX-3T4 30A:2.0.1\r\n"} << L{"VER", "MRG:130"}
        << L{"version_model_capabilities_read", "data_ready"}
        << L{"model=KORV-MX-3T4", "model_type=Bipolar", "fw_version=2.0.1"};
    // The reply's text before the last colon splits into model and rating, and the part after it
    // is the firmware version. Here the model is typed Bipolar.
    QTest::newRow("14 identity KORV-MX") << 14 << none << L{"reply|VER|#VER:KORV-MX 20A:1.0.0\r\n"}
                                         << L{"VER", "MRG:130"}
                                         << L{"version_model_capabilities_read", "data_ready"}
                                         << L{"model=KORV-MX", "model_type=Bipolar"};
    QTest::newRow("14 identity TELU") << 14 << none << L{"reply|VER|#VER:TELU 5A:1.0.0\r\n"}
                                      << L{"VER", "MRG:130"}
                                      << L{"version_model_capabilities_read", "data_ready"}
                                      << L{"model=TELU", "model_type=Monopolar"};
    // "#PLAIN" names no request: taken once the wait ends, after which a
    // query proves the step in front of the next request.
    QTest::newRow("14 identity without colon") << 14 << none << L{"reply|VER|#PLAIN\r\n"}
                                               << L{"VER", "MST", "MRG:130"}
                                               << L{"version_model_capabilities_read", "data_ready"}
                                               << L{"model_complete=PLAIN", "fw_version=PLAIN",
                                                    "model=UNDEFINED", "model_type=UNDEFINED"};
    // Both requests are refused and both codes are reported in request order. The model strings
    // are then set to empty and UNDEFINED, not kept, while capabilities keep their old value.
    QTest::newRow("14 identity refused")
        << 14 << none << L{"refuse|VER|4", "refuse|MRG:130|3"} << L{"VER", "MRG:130"}
        << L{"replyErrorSignal(4)", "replyErrorSignal(3)", "version_model_capabilities_read", "data_ready"}
        << L{"model_complete=", "fw_version=", "model=UNDEFINED", "model_type=UNDEFINED",
             "capabilities~"};

    // Rule C: current, voltage and status.
    QTest::newRow("19 full") << 19 << none << L{"reply|MPLST|#MPLST:1.5:10.2:1A\r\n"} << L{"MPLST"}
                             << L{"current_voltage_status_read", "data_ready"}
                             << L{"current=1.5", "voltage=10.2", "status=1A", "status_reg=26",
                                  "current_avg=1.5000"};
    // Only one part is present: current is stored, and voltage and the two status fields keep
    // their pre-tick values.
    QTest::newRow("19 short") << 19 << none << L{"reply|MPLST|#MPLST:0.25\r\n"} << L{"MPLST"}
                              << L{"current_voltage_status_read", "data_ready"}
                              << L{"current=0.25", "voltage~", "status~", "status_reg~"};
    // An empty value after the colon stores nothing, not even an empty current. Contrast the
    // "empty parts kept" row, where three parts are present and the empty ones are stored.
    QTest::newRow("19 empty value") << 19 << none << L{"reply|MPLST|#MPLST:\r\n"} << L{"MPLST"}
                                    << L{"current_voltage_status_read", "data_ready"}
                                    << L{"current~", "voltage~", "status~"};
    QTest::newRow("19 silent") << 19 << none << L{"silent|MPLST"} << L{"MPLST"}
                               << L{"replyErrorSignal(-2)", "current_voltage_status_read", "data_ready"}
                               << L{"current~", "voltage~", "status~"};
    // As with task 5, non-hexadecimal status text is stored as given while status_reg becomes 0.
    QTest::newRow("19 status not hexadecimal") << 19 << none << L{"reply|MPLST|#MPLST:1:2:xyz\r\n"}
                                               << L{"MPLST"}
                                               << L{"current_voltage_status_read", "data_ready"}
                                               << L{"status=xyz", "status_reg=0"};
    // "::7:" splits into three parts: current and status are stored as empty strings, voltage as
    // 7, and the empty status parses to register 0.
    QTest::newRow("19 empty parts kept") << 19 << none << L{"reply|MPLST|#MPLST::7:\r\n"}
                                         << L{"MPLST"}
                                         << L{"current_voltage_status_read", "data_ready"}
                                         << L{"current=", "voltage=7", "status=", "status_reg=0"};

    // Stored only on success.
    QTest::newRow("20 parallel mode") << 20 << none << L{"reply|PMODE|#PMODE:MASTER\r\n"}
                                      << L{"PMODE"} << dr << L{"parallel_mode=MASTER"};
    // Tasks 20 and 21 emit no read signal of their own, only data_ready. On refusal the field
    // keeps its old value.
    QTest::newRow("20 parallel mode refused") << 20 << none << L{"refuse|PMODE|2"} << L{"PMODE"}
                                              << L{"replyErrorSignal(2)", "data_ready"}
                                              << L{"parallel_mode~"};
    QTest::newRow("21 parallel connections") << 21 << none << L{"reply|PCONNECTIONS|#PCONNECTIONS:3\r\n"}
                                             << L{"PCONNECTIONS"} << dr
                                             << L{"parallel_connections=3"};
    QTest::newRow("21 parallel connections silent") << 21 << none << L{"silent|PCONNECTIONS"}
                                                    << L{"PCONNECTIONS"}
                                                    << L{"replyErrorSignal(-2)", "data_ready"}
                                                    << L{"parallel_connections~"};
    // Stored like the others, but announced by directPolarityRead, whose name breaks the *_read
    // pattern.
    QTest::newRow("38 polarity") << 38 << none << L{"reply|POL|#POL:INVERT\r\n"} << L{"POL"}
                                 << L{"directPolarityRead", "data_ready"} << L{"polarity=INVERT"};
    QTest::newRow("38 polarity refused") << 38 << none << L{"refuse|POL|31"} << L{"POL"}
                                         << L{"replyErrorSignal(31)", "data_ready"}
                                         << L{"polarity~"};
    // These replies carry no "#" prefix or colon; the whole line without CR LF is stored as the
    // field's text.
    QTest::newRow("39 EPICS protocols") << 39 << none << L{"reply|EPICS:PROTOCOLS|proto text\r\n"}
                                        << L{"EPICS:PROTOCOLS"}
                                        << L{"EPICS_protocols_ready", "data_ready"}
                                        << L{"epics_protocols=proto text"};
    // The stored text may contain commas, spaces and parentheses; it is kept whole.
    QTest::newRow("40 EPICS db") << 40 << none << L{"reply|EPICS:DB|record(ai, x)\r\n"}
                                 << L{"EPICS:DB"} << L{"EPICS_db_ready", "data_ready"}
                                 << L{"epics_db=record(ai, x)"};
    QTest::newRow("41 EPICS startup") << 41 << none << L{"reply|EPICS:STARTUP|dbLoad\r\n"}
                                      << L{"EPICS:STARTUP"} << L{"EPICS_startup_ready", "data_ready"}
                                      << L{"epics_startup=dbLoad"};
    // The knob matches the full query line "MSRI:MAX:?". The reply's trailing number is stored as
    // text.
    QTest::newRow("55 max slew I") << 55 << none << L{"reply|MSRI:MAX:?|#MSRI:MAX:50\r\n"}
                                   << L{"MSRI:MAX:?"} << L{"max_slew_rate_I_ready", "data_ready"}
                                   << L{"max_slew_rate_I=50"};
    QTest::newRow("55 max slew I refused") << 55 << none << L{"refuse|MSRI:MAX:?|2"}
                                           << L{"MSRI:MAX:?"} << L{"replyErrorSignal(2)", "data_ready"}
                                           << L{"max_slew_rate_I~"};
    QTest::newRow("56 max slew V") << 56 << none << L{"reply|MSRV:MAX:?|#MSRV:MAX:60\r\n"}
                                   << L{"MSRV:MAX:?"} << L{"max_slew_rate_V_ready", "data_ready"}
                                   << L{"max_slew_rate_V=60"};
    QTest::newRow("59 slew I") << 59 << none << L{"reply|MSRI:?|#MSRI:2.5\r\n"} << L{"MSRI:?"}
                               << L{"slew_rate_I_ready", "data_ready"} << L{"slew_rate_I=2.5"};
    QTest::newRow("60 slew V") << 60 << none << L{"reply|MSRV:?|#MSRV:3.5\r\n"} << L{"MSRV:?"}
                               << L{"slew_rate_V_ready", "data_ready"} << L{"slew_rate_V=3.5"};
    // Silence leaves slew_rate_V unchanged and emits no slew_rate_V_ready, only the error and
    // data_ready.
    QTest::newRow("60 slew V silent") << 60 << none << L{"silent|MSRV:?"} << L{"MSRV:?"}
                                      << L{"replyErrorSignal(-2)", "data_ready"}
                                      << L{"slew_rate_V~"};

    // Sync.
    QTest::newRow("22 sync") << 22 << none << L{} << L{} << L{"void_sync_signal", "data_ready"}
                             << L{};

    // Set-points (1.25 and -3.5 were handed over before the run).
    QTest::newRow("23 set current") << 23 << none << L{} << L{"MWI:1.2500000000"} << dr << L{};
    QTest::newRow("24 ramp current") << 24 << none << L{} << L{"MWIR:1.2500000000"} << dr << L{};
    // The sign is kept in the formatted value: -3.5 becomes "-3.5000000000".
    QTest::newRow("25 set voltage") << 25 << none << L{} << L{"MWV:-3.5000000000"} << dr << L{};
    QTest::newRow("26 ramp voltage") << 26 << none << L{} << L{"MWVR:-3.5000000000"} << dr << L{};

    // Modes; rule D sends the memory write whatever the mode command got.
    QTest::newRow("27 loop current") << 27 << none << L{} << L{"LOOP:I"} << dr << L{};
    QTest::newRow("28 loop voltage") << 28 << none << L{} << L{"LOOP:V"} << dr << L{};
    // Each update mode is followed by a write to memory cell 113. The rows give the values: NORMAL
    // 0, ANALOG 1, WAVEFORM 2, SFP 3.
    QTest::newRow("29 normal") << 29 << none << L{} << L{"UPMODE:NORMAL", "MWG:113:0"} << dr << L{};
    QTest::newRow("30 analog") << 30 << none << L{} << L{"UPMODE:ANALOG", "MWG:113:1"} << dr << L{};
    QTest::newRow("34 waveform") << 34 << none << L{} << L{"UPMODE:WAVEFORM", "MWG:113:2"} << dr
                                 << L{};
    QTest::newRow("35 SFP") << 35 << none << L{} << L{"UPMODE:SFP", "MWG:113:3"} << dr << L{};
    // The refused UPMODE is reported, but the MWG:113:3 write still goes out afterwards.
    QTest::newRow("35 SFP refused still writes the cell")
        << 35 << none << L{"refuse|UPMODE|2"} << L{"UPMODE:SFP", "MWG:113:3"}
        << L{"replyErrorSignal(2)", "data_ready"} << L{};
    QTest::newRow("31 set trigger") << 31 << L{"EXT"} << L{} << L{"TRIG:EXT"} << dr << L{};
    QTest::newRow("36 float N") << 36 << L{"N"} << L{} << L{"SETFLOAT:N"} << dr << L{};
    // Lower-case "n" is sent as "F", while upper-case "N" (row above) is sent unchanged.
    QTest::newRow("36 float n is F") << 36 << L{"n"} << L{} << L{"SETFLOAT:F"} << dr << L{};

    // Rule E: limits.
    QTest::newRow("33 limits") << 33 << none << L{"reply|MLIMITS|#MLIMITS:-1:2:-3:4\r\n"}
                               << L{"MLIMITS:?"} << L{"limits_read", "data_ready"}
                               << L{"voltage_min=-1", "voltage_max=2", "current_min=-3",
                                    "current_max=4"};
    // With only two values, the voltage limits are stored and the current limits keep their
    // previous values.
    QTest::newRow("33 limits short") << 33 << none << L{"reply|MLIMITS|#MLIMITS:-9:9\r\n"}
                                     << L{"MLIMITS:?"} << L{"limits_read", "data_ready"}
                                     << L{"voltage_min=-9", "voltage_max=9", "current_min~",
                                          "current_max~"};
    // limits_read still fires after the -2 error, and both limits checked keep their old values.
    QTest::newRow("33 limits silent") << 33 << none << L{"silent|MLIMITS"} << L{"MLIMITS:?"}
                                      << L{"replyErrorSignal(-2)", "limits_read", "data_ready"}
                                      << L{"voltage_min~", "current_max~"};

    // EPICS writes and commands, waveform, oscilloscope.
    QTest::newRow("42 write protocols") << 42 << L{"P"} << L{} << L{"EPICS:PROTOCOLS:P"} << dr << L{};
    QTest::newRow("43 write db") << 43 << L{"D"} << L{} << L{"EPICS:DB:D"} << dr << L{};
    QTest::newRow("44 write startup") << 44 << L{"S"} << L{} << L{"EPICS:STARTUP:S"} << dr << L{};
    QTest::newRow("45 restore db") << 45 << none << L{} << L{"EPICS:DB:RESTORE"} << dr << L{};
    QTest::newRow("46 restore protocols") << 46 << none << L{} << L{"EPICS:PROTOCOLS:RESTORE"} << dr
                                          << L{};
    QTest::newRow("47 restore startup") << 47 << none << L{} << L{"EPICS:STARTUP:RESTORE"} << dr
                                        << L{};
    QTest::newRow("48 restart") << 48 << none << L{} << L{"EPICS:RESTART"} << dr << L{};
    QTest::newRow("49 wave start") << 49 << none << L{} << L{"WAVE:START"} << dr << L{};
    QTest::newRow("50 wave stop") << 50 << none << L{} << L{"WAVE:STOP"} << dr << L{};
    QTest::newRow("51 periods") << 51 << L{"3"} << L{} << L{"WAVE:N_PERIODS:3"} << dr << L{};
    // A parameter containing ";" goes out as one field; nothing splits it.
    QTest::newRow("52 points") << 52 << L{"1;2"} << L{} << L{"WAVE:POINTS:1;2"} << dr << L{};
    QTest::newRow("53 wave trigger") << 53 << L{"EXT"} << L{} << L{"WAVE:TRIGGER:EXT"} << dr << L{};
    QTest::newRow("54 keep start") << 54 << none << L{} << L{"WAVE:KEEP_START"} << dr << L{};
    QTest::newRow("57 set slew I") << 57 << L{"2.5"} << L{} << L{"MSRI:2.5"} << dr << L{};
    QTest::newRow("58 set slew V") << 58 << L{"3"} << L{} << L{"MSRV:3"} << dr << L{};
    QTest::newRow("63 osc") << 63 << L{"STOP"} << L{} << L{"OSC:STOP"} << dr << L{};

    // Registers.
    QTest::newRow("61 read register") << 61 << L{"0x40100000", "U32"}
                                      << L{"reply|MEM|#MEM:0x40100000:R:U32:0x1F\r\n"}
                                      << L{"MEM:0x40100000:R:U32"}
                                      << dr << L{};
    // A refused register read emits no signal of its own. Neither register row names a record
    // field to check.
    QTest::newRow("61 read register refused") << 61 << L{"0x40100000", "U32"}
                                              << L{"refuse|MEM|3"} << L{"MEM:0x40100000:R:U32"}
                                              << L{"replyErrorSignal(3)", "data_ready"} << L{};
    // The written value is the third parameter, appended after access mode "W" and type "U32".
    QTest::newRow("62 write register") << 62 << L{"0x40100004", "U32", "5"}
                                       << L{"reply|MEM|#MEM:0x40100004:W:U32:5:0x5\r\n"}
                                       << L{"MEM:0x40100004:W:U32:5"}
                                       << dr << L{};

    // Rule F: faults.
    QTest::newRow("64 faults") << 64 << none
                               << L{"reply|MFT:2|#MFT:2:1F\r\n", "reply|MFT:4|#MFT:4:zz\r\n"}
                               << L{"MFT:0", "MFT:1", "MFT:2", "MFT:3", "MFT:4"}
                               << L{"faults_ready(0,0,1F,0,zz)", "data_ready"}
                               << L{"faults[2]=1F", "fault_regs[2]=31", "faults[4]=zz",
                                    "fault_regs[4]=0", "fault_regs[0]=0"};
    // The row above needs five requests MFT:0 to MFT:4: "1F" gives register 31, "zz" gives 0,
    // unanswered ones give 0. Here one refusal among the five suppresses faults_ready entirely,
    // and even faults[0], whose "FF" was answered, stays unchanged.
    QTest::newRow("64 faults one refused stores nothing")
        << 64 << none << L{"reply|MFT:0|#MFT:0:FF\r\n", "refuse|MFT:2|6"}
        << L{"MFT:0", "MFT:1", "MFT:2", "MFT:3", "MFT:4"} << L{"replyErrorSignal(6)", "data_ready"}
        << L{"faults[0]~", "fault_regs[0]~", "faults[2]~"};

    // Unknown id.
    QTest::newRow("99 unknown") << 99 << none << L{} << L{} << dr << L{};
}

// Replays one row: queues its single task, runs one tick with the row's knobs applied, then checks
// the wire lines, the emitted signals and the listed fields.
void TestPsThreadTasks::task()
{
    QFETCH(int, id);
    QFETCH(QStringList, params);
    QFETCH(QStringList, knobs);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, fields);

    // Each knob is split on "|": "refuse" takes the line and an integer code, "silent" takes only
    // the line, and any other kind is treated as a reply, with the third part sent as UTF-8 bytes.
    // Parts beyond the third are ignored, so reply text must not contain "|".
    auto setup = [&] {
        for (const QString &knob : knobs) {
            const QStringList k = knob.split(QLatin1Char('|'));
            // Each knob must have the parts its kind needs: three for refuse and reply, two for
            // silent.
            if (k.at(0) == QLatin1String("refuse"))
                rig->sim.refuse(k.at(1), k.at(2).toInt(), 1);
            else if (k.at(0) == QLatin1String("silent"))
                rig->sim.beSilent(k.at(1), 1);
            else
                rig->sim.replaceReply(k.at(1), k.at(2).toUtf8(), 1);
        }
    };

    bool ok = false;
    // The lambda is passed to runTick, not called here. The returned list holds every request line
    // the tick sent, compared whole against the row, so extra or reordered lines fail.
    const QStringList lines = rig->runTick({WorkerRig::task(id, params)}, &ok, setup);
    // Checked first: when the tick did not end, the lines and events below would not describe a
    // complete tick.
    QVERIFY2(ok, "the tick did not end");
    QCOMPARE(lines, wire);
    // Only signal names and arguments are compared here, in order, for example
    // "memory_cell_read_result(7,3)" before "memory_data_read(7)".
    QCOMPARE(rig->tickEvents(), emitted);

    const ps_data after = rig->lastRecord();
    // The baseline for "~" entries is the record as it stood before this tick, so values left by
    // earlier rows on the shared rig do not matter.
    const ps_data before = rig->recordBefore();
    for (const QString &f : fields) {
        if (f.endsWith(QLatin1Char('~'))) {
            // "mem[7]~" becomes "mem[7]", whose value after the tick must equal its value before.
            const QString name = f.chopped(1);
            QCOMPARE(recordField(after, name), recordField(before, name));
        } else {
            // Only the first "=" splits the entry, so "current=" expects an empty value and
            // "model_complete=XX KORV-MX-Q 9A" expects the full text after the first "=".
            const int eq = f.indexOf(QLatin1Char('='));
            QCOMPARE(recordField(after, f.left(eq)), f.mid(eq + 1));
        }
    }
    // Signals carrying a record carry the state after the task: every field
    // the row names as the record after the tick has it.
    for (const WorkerEvent &e : rig->tickEventRecords()) {
        // Events without a record carry no state to compare.
        if (!e.hasRecord)
            continue;
        for (const QString &f : fields) {
            // Takes the field name from either form: "current=1.5" gives "current" and
            // "status_reg~" gives "status_reg". Each record-carrying signal must agree with the
            // final record on every listed field.
            const QString name = f.section(QLatin1Char('='), 0, 0).remove(QLatin1Char('~'));
            QCOMPARE(recordField(e.record, name), recordField(after, name));
        }
    }
}

// Runs after all table rows on the same rig, with no knobs. It checks that two tasks in one tick
// run in order and that the second sees state left by the first.
void TestPsThreadTasks::tasksRunInQueueOrder()
{
    // Several tasks queued for one tick run in queue order, each announced
    // before the next starts.
    bool ok = false;
    // The password task goes first; the privileges read after it reports the level the accepted
    // password granted.
    rig->runTick({WorkerRig::task(TASK_SET_PASSWORD, {QStringLiteral("PS-ADMIN")}),
                  WorkerRig::task(TASK_READ_PRIVILEGES)},
                 &ok);
    QVERIFY(ok);
    // Each task's own signals are followed by a data_ready before the next task's signals start.
    QCOMPARE(rig->tickEvents(),
             (QStringList{"password_set(0)", "data_ready", "privileges_read", "data_ready"}));
    // The text "ADMIN" differs from the digit stored in the "13 privileges" row, where a knob
    // supplied the reply; here the simulated supply answers on its own.
    QCOMPARE(rig->lastRecord().privileges, QStringLiteral("ADMIN"));
}

// Builds a main that runs the test without a GUI application object, so it needs no display.
QTEST_GUILESS_MAIN(TestPsThreadTasks)
#include "tst_ps_thread_tasks.moc"
