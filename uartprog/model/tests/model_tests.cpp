// What the serial programmer's window does, with no toolkit: the port it
// preselects and remembers, the log's line ends, the inputs while an action
// runs and afterwards, the fields and the lamp. Both views bind these same
// rules, so these tables are the window's on Linux and on Windows alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/forwarding_link.h"
#include "uartprog/core/isp.h"
#include "uartprog/core/log.h"
#include "uartprog/model/tests/model_fixture.h"

namespace quell::uart::modeltest {
namespace {

using Names = std::vector<std::string>;

// Drives the window's model through tables of cases and checks what reaches a recording view, a
// settings file in memory and a simulated chip. The rules for ports and paths are called directly;
// the other tests build a window, start it up, press its handlers as a user would and serve the
// action runner from the test's own thread until the action ends. The action runs on another
// thread, so a test steps in midway either from a view callback or while a gate holds the link at
// a chosen write. FormDestroy then saves the port.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---------------------------------------------------------------------------
// The port list and the preselected port

TEST(PortChoice, ListOrderKeptAndTheRememberedNameMatchedExactly) {
    // The order of preference is the simulated port, then the last item equal to the remembered
    // name, then the first item. COM1 has no preference of its own here: with COM9 remembered and
    // COM1 listed at index 2, the answer is 0. The rows for a missing file pass COM1 as the
    // remembered name instead.
    const struct {
        const char* name;
        // Taken over whole, repeats included: COM3, COM5, COM3 stays three items, and COM3 is then
        // selected at index 2. Names from the command line are added just when they are not listed
        // yet.
        Names system;
        Names extra;
        std::string simulated;
        std::string remembered;
        Names items;
        int selected;
    } rows[] = {
        {"no ports: nothing selected", {}, {}, "", "COM1", {}, -1},
        {"no file, COM1 listed: COM1", {"COM3", "COM1"}, {}, "", "COM1", {"COM3", "COM1"}, 1},
        {"no COM1: the first port", {"COM3", "COM4"}, {}, "", "COM1", {"COM3", "COM4"}, 0},
        {"remembered COM5 among COM3 and COM5",
         {"COM3", "COM5"},
         {},
         "",
         "COM5",
         {"COM3", "COM5"},
         1},
        {"remembered com5, COM5 listed: the first port",
         {"COM3", "COM5"},
         {},
         "",
         "com5",
         {"COM3", "COM5"},
         0},
        {"the system's order, not sorted",
         {"COM10", "COM2", "COM1"},
         {},
         "",
         "COM9",
         {"COM10", "COM2", "COM1"},
         0},
        {"command line ports after the system's, each once",
         {"COM1", "COM3"},
         {"/dev/ttyACM0", "COM3"},
         "",
         "/dev/ttyACM0",
         {"COM1", "COM3", "/dev/ttyACM0"},
         2},
        {"command line names compared exactly too",
         {"COM3"},
         {"com3"},
         "",
         "COM1",
         {"COM3", "com3"},
         0},
        {"the simulated chip's port goes last and is selected over the remembered one",
         {"COM1", "COM3"},
         {"/dev/ttyACM0"},
         "/dev/pts/42",
         "COM3",
         {"COM1", "COM3", "/dev/ttyACM0", "/dev/pts/42"},
         3},
        {"a simulated port that is listed already is selected where it is",
         {"in-process"},
         {},
         "in-process",
         "",
         {"in-process"},
         0},
        {"a name listed twice: the last one equal to the remembered one",
         {"COM3", "COM5", "COM3"},
         {},
         "",
         "COM3",
         {"COM3", "COM5", "COM3"},
         2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const PortChoice choice = choose_port(r.system, r.extra, r.simulated, r.remembered);
        EXPECT_EQ(choice.items, r.items);
        EXPECT_EQ(choice.selected, r.selected);
    }
}

// ---------------------------------------------------------------------------
// The settings file: its name, its place, and when it is written

TEST(SettingsPath, TheExecutablesPathWithItsExtensionReplacedByIni) {
    // The extension starts at the last dot behind the last separator. In C:\tools.d\prog the dot
    // belongs to the folder, so .INI is added; in prog.v2.exe just .exe is replaced. The Windows
    // style splits at a forward slash too, as C:/tools.d/prog shows.
    const struct {
        const char* executable;
        const PathStyle* style;
        const char* settings;
    } rows[] = {
        {"C:\\tools\\prog.exe", &kWindowsPaths, "C:\\tools\\prog.INI"},
        {"C:\\tools\\uartprog-quellard.EXE", &kWindowsPaths, "C:\\tools\\uartprog-quellard.INI"},
        {"C:\\tools.d\\prog", &kWindowsPaths, "C:\\tools.d\\prog.INI"},
        {"C:/tools.d/prog", &kWindowsPaths, "C:/tools.d/prog.INI"},
        {"Z:\\tmp\\prog.v2.exe", &kWindowsPaths, "Z:\\tmp\\prog.v2.INI"},
        {"/usr/bin/uartprog-quellard", &kPosixPaths, "/usr/bin/uartprog-quellard.INI"},
        {"/opt/tools.d/uartprog", &kPosixPaths, "/opt/tools.d/uartprog.INI"},
        {"/opt/prog.exe", &kPosixPaths, "/opt/prog.INI"},
        // A backslash is part of a name on Linux.
        {"/opt/prog.d\\x", &kPosixPaths, "/opt/prog.INI"},
        {"prog.exe", &kWindowsPaths, "prog.INI"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(settings_path_for(r.executable, *r.style), r.settings) << r.executable;
    }
}

// A file system of a few paths: which exist, which can be written.
class FakeFolders final : public SettingsFolders {
public:
    // Windows style whatever the host, so the backslash paths in the rows split alike on Linux and
    // on Windows.
    const PathStyle& style() const override { return kWindowsPaths; }
    // An exact comparison of strings: a path spelled in another case or with other slashes counts
    // as missing, so the code under test has to build the very paths the rows name.
    bool exists(const std::string& path) const override {
        return std::find(existing.begin(), existing.end(), path) != existing.end();
    }
    // Gives one answer for all paths and notes the question, which lets the test check what was
    // probed and how often.
    bool can_write(const std::string& path) const override {
        asked.push_back(path);
        return writable;
    }
    std::string user_folder() const override { return user; }

    Names existing;
    bool writable = true;
    // An empty string stands for a user without a settings folder.
    std::string user = R"(C:\Users\u\AppData\Roaming\prog)";
    // Mutable because can_write is const in the interface and still has to record its calls.
    mutable Names asked;
};

// A writable place beside the program wins even when the user's own file exists. Otherwise writes
// go to the user's folder, and reads come from the user's file once it is there, from the one
// beside the program until then. Without a user folder both stay beside the program.
TEST(SettingsFiles, TheUsersOwnFileWhereTheOneBesideTheProgramCannotBeWritten) {
    const std::string exe = "C:\\tools\\prog.exe";
    const std::string beside = "C:\\tools\\prog.INI";
    const std::string own = R"(C:\Users\u\AppData\Roaming\prog\prog.INI)";
    const struct {
        const char* name;
        bool beside_exists;
        bool own_exists;
        bool writable;
        const char* user_folder;
        // The one path probed for writing: the settings file itself where it exists, its folder
        // C:\tools where it does not, since there the file would first have to be made.
        std::string asked;
        // The file to read comes first, the file to write second.
        SettingsFiles files;
    } rows[] = {
        {"writable file beside: read and written there",
         true,
         true,
         true,
         "",
         beside,
         {beside, beside}},
        {"no file, writable folder: beside", false, false, true, "", "C:\\tools", {beside, beside}},
        {"read-only file, none of the user's: read beside, written to the user's",
         true,
         false,
         false,
         "",
         beside,
         {beside, own}},
        {"read-only file and one of the user's: the user's",
         true,
         true,
         false,
         "",
         beside,
         {own, own}},
        {"no file, read-only folder: written to the user's",
         false,
         false,
         false,
         "",
         "C:\\tools",
         {beside, own}},
        {"no folder of the user's: beside, whatever comes of it",
         false,
         false,
         false,
         "none",
         "C:\\tools",
         {beside, beside}},
        {"a user folder ending in a separator",
         false,
         false,
         false,
         R"(C:\Users\u\AppData\Roaming\prog\)",
         "C:\\tools",
         {beside, own}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeFolders folders;
        if (r.beside_exists) folders.existing.push_back(beside);
        if (r.own_exists) folders.existing.push_back(own);
        folders.writable = r.writable;
        if (std::string(r.user_folder) == "none") folders.user.clear();
        // An empty user_folder keeps the default of FakeFolders, "none" clears it, and anything
        // longer replaces it. The limit of 4 is the length of "none", which keeps that word from
        // being taken for a path.
        if (std::string(r.user_folder).size() > 4) folders.user = r.user_folder;
        EXPECT_EQ(settings_files_for(exe, folders), r.files);
        // Compared as a whole list, so a second probe, such as one of the user's folder, would
        // fail the row.
        EXPECT_EQ(folders.asked, Names{r.asked});
    }
}

// Start-up and FormDestroy against settings files, as the window does them.
TEST(SettingsRule, RememberedPortReadAtStartAndWrittenAtDestroyOnlyWhenItDiffers) {
    const std::optional<std::string> none;
    // A write depends on whether the selected name differs from the one read at start, where a
    // missing key counts as COM1. With no file and no ports the selection is the empty name, which
    // differs from COM1, so a file with an empty ComName is made. With com5 remembered and COM3
    // selected in its place, COM3 is written though the user chose nothing.
    const struct {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        Names ports;
        std::string choose;  // empty: leave the selection
        std::string selected;
        std::optional<std::string> after;  // the file afterwards; nothing: none
    } rows[] = {
        {"first start, COM1 kept: no file is made", none, {"COM1"}, "", "COM1", none},
        {"first start, no ports: nothing selected, the empty name written",
         none,
         {},
         "",
         "",
         "[Form]\nComName=\n"},
        {"first start, COM3 chosen: written",
         none,
         {"COM1", "COM3"},
         "COM3",
         "COM1",
         "[Form]\nComName=COM3\n"},
        {"remembered COM5 among COM3 and COM5: kept, the file untouched",
         "[Form]\r\nComName=COM5\r\n",
         {"COM3", "COM5"},
         "",
         "COM5",
         "[Form]\r\nComName=COM5\r\n"},
        {"remembered com5, COM5 listed: the first port, and it is written",
         "[Form]\nComName=com5\n",
         {"COM3", "COM5"},
         "",
         "COM3",
         "[Form]\nComName=COM3\n"},
        {"section and key in another case are the same ones",
         "[form]\r\ncomname=COM5\r\n",
         {"COM3", "COM5"},
         "",
         "COM5",
         "[form]\r\ncomname=COM5\r\n"},
        {"... and are rewritten where they are",
         "[FORM]\ncomNAME = COM5\n[Other]\nx=1\n",
         {"COM3", "COM5"},
         "COM3",
         "COM5",
         "[FORM]\ncomNAME=COM3\n[Other]\nx=1\n"},
        {"the value's quotes and spaces are not part of it",
         "[Form]\nComName = \"COM5\" \n",
         {"COM3", "COM5"},
         "",
         "COM5",
         "[Form]\nComName = \"COM5\" \n"},
        {"the key in another section: COM1",
         "[Other]\nComName=COM3\n",
         {"COM3", "COM1"},
         "",
         "COM1",
         "[Other]\nComName=COM3\n"},
        {"COM1 chosen back: written though it is the default",
         "[Form]\nComName=COM5\n",
         {"COM1", "COM5"},
         "COM1",
         "COM5",
         "[Form]\nComName=COM1\n"},
        {"other keys and comments stay",
         "; the port\n[Form]\nTop=3\nComName=COM5\nLeft=4\n",
         {"COM2", "COM5"},
         "COM2",
         "COM5",
         "; the port\n[Form]\nTop=3\nComName=COM2\nLeft=4\n"},
        {"a new key goes to the end of its section",
         "[Form]\nTop=3\n\n[Other]\nx=1\n",
         {"COM2"},
         "",
         "COM2",
         "[Form]\nTop=3\nComName=COM2\n\n[Other]\nx=1\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Window w;
        // Without a file the map gets no entry at all. Reading goes through find and adds none
        // either, so an entry found later means that the model wrote one.
        if (r.file) w.profile.files["prog.INI"] = *r.file;
        w.start(r.ports);
        EXPECT_EQ(w.view.items, r.ports);
        EXPECT_EQ(w.view.selected_port(), r.selected);
        if (r.selected.empty()) {
            // selected_port() gives an empty name for any negative index, also for the -2 the
            // recorder starts with. The -1 shows that the model really set the list with nothing
            // selected.
            EXPECT_EQ(w.view.selected, -1);
        }
        if (!r.choose.empty()) w.view.choose(r.choose);
        // Nothing is written before the window goes.
        EXPECT_EQ(w.profile.writes, 0);
        w.model.FormDestroy();
        const auto file = w.profile.files.find("prog.INI");
        if (r.after) {
            ASSERT_NE(file, w.profile.files.end());
            EXPECT_EQ(file->second, *r.after);
        } else {
            EXPECT_EQ(file, w.profile.files.end());
        }
        // The destructor of Window calls FormDestroy once more, so a repeat has to be harmless:
        // the count of writes stays 0 or 1.
        w.model.FormDestroy();
        EXPECT_LE(w.profile.writes, 1) << "written again by a second FormDestroy";
    }
}

// Two cases in which the selected name differs from the remembered one and still must not reach
// the file. A simulated port may not exist at the next start, and a line end inside a name would
// break the file's line structure.
TEST(SettingsRule, SimulatedPortIsNeverRememberedAndNoNameWithALineEndIsWritten) {
    {
        Window w;
        w.profile.files["prog.INI"] = "[Form]\nComName=COM3\n";
        // The second argument is the simulated port; it goes to the end of the list and is
        // selected over the remembered COM3.
        w.start({"COM3"}, kChipPort);
        EXPECT_EQ(w.view.selected_port(), kChipPort);
        w.model.FormDestroy();
        EXPECT_EQ(w.profile.writes, 0);
    }
    {
        // A real port chosen instead is remembered as usual.
        Window w;
        w.start({"COM3", "COM4"}, kChipPort);
        w.view.choose("COM4");
        w.model.FormDestroy();
        EXPECT_EQ(w.profile.files["prog.INI"], "[Form]\nComName=COM4\n");
    }
    // Written as it stands, the first name would add a second ComName line of its own. Each name
    // is the sole port listed and so is selected, and it differs from the default COM1, so nothing
    // but the rule on line ends holds the write back.
    for (const char* port : {"COM3\nComName=COM9", "COM3\r"}) {
        Window w;
        w.start({port});
        w.model.FormDestroy();
        EXPECT_EQ(w.profile.writes, 0) << quoted(port);
    }
}

// ---------------------------------------------------------------------------
// The log

TEST(LogRules, EveryLineEndIsOneBreakOfTheControlsOwnKind) {
    // CR, LF and CR LF each count as one break, so CR CR LF makes two: the lone CR, then the pair.
    // The state carries over from one text to the next, which is why "a\r" followed by "\nb" gives
    // a single break. Clearing the log has to forget a hanging CR, or the LF of "\nfirst" would be
    // swallowed.
    const struct {
        const char* name;
        Names texts;  // as the core passes them; "<clr>" presses clr
        std::string qt;
        std::string edit;
    } rows[] = {
        {"CR LF ends a line",
         {"get_info: QUELLARD ISP-V1.0 0000\r\n", "file size= 3\r\n"},
         "get_info: QUELLARD ISP-V1.0 0000\nfile size= 3\n",
         "get_info: QUELLARD ISP-V1.0 0000\r\nfile size= 3\r\n"},
        {"LF alone ends a line",
         {"  read size =     3, CRC16 = F5F0\n", "-----\r\n"},
         "  read size =     3, CRC16 = F5F0\n-----\n",
         "  read size =     3, CRC16 = F5F0\r\n-----\r\n"},
        {"no line end: the next text follows on the same line",
         {"File size error !!", "read file: a.bin\r\n"},
         "File size error !!read file: a.bin\n",
         "File size error !!read file: a.bin\r\n"},
        {"a text that starts with CR LF",
         {"Begin\r\n", "\r\n*** ERROR, Abort! ***\r\n"},
         "Begin\n\n*** ERROR, Abort! ***\n",
         "Begin\r\n\r\n*** ERROR, Abort! ***\r\n"},
        {"CR LF split over two texts is one break", {"a\r", "\nb"}, "a\nb", "a\r\nb"},
        {"a lone CR breaks the line", {"a\rb"}, "a\nb", "a\r\nb"},
        {"LF CR is two breaks", {"a\n\rb"}, "a\n\nb", "a\r\n\r\nb"},
        {"CR CR LF is two breaks", {"a\r\r\n", "b"}, "a\n\nb", "a\r\n\r\nb"},
        {"empty texts add nothing", {"", "a", ""}, "a", "a"},
        {"after clr the next text starts at the top",
         {"line 1\r\nline 2\r\n", "<clr>", "top\r\n"},
         "top\n",
         "top\r\n"},
        {"a CR left hanging before clr does not take a later LF",
         {"half\r", "<clr>", "\nfirst"},
         "\nfirst",
         "\r\nfirst"},
        {"bytes beyond ASCII as they came",
         {"get_info: ISP\xB5V1.0 \xC2\xB5\r\n"},
         "get_info: ISP\xB5V1.0 \xC2\xB5\n",
         "get_info: ISP\xB5V1.0 \xC2\xB5\r\n"},
    };
    for (const auto& r : rows) {
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (edit ? ", EDIT" : ", Qt"));
            // A new window for each row and each kind of break, so a CR at the end of one row
            // cannot take the first LF of the next.
            Window w(QUELLARD, Window::chip(QUELLARD), edit ? kEditLineBreak : kQtLineBreak);
            w.start({});
            for (const std::string& t : r.texts) {
                if (t == "<clr>") {
                    w.model.Button1Click();
                } else {
                    // Called on the test's thread with no action running, so the text is in the
                    // view when the call returns and no pump() is needed.
                    w.model.log_append(t);
                }
            }
            EXPECT_EQ(w.view.log, edit ? r.edit : r.qt);
        }
    }
}

// The lengths lie just below, at and just above 1000, then far beyond it, so a text that has to be
// put together from several pieces is covered as well as one that fits.
TEST(LogRules, TextsLongerThanTheFormattersStepAreShownWhole) {
    for (const std::size_t length : {999u, 1000u, 1001u, 2000u, 12345u, 100000u}) {
        std::string text;
        // Each digit is its index modulo ten, 3 at index 1003 for example. A byte dropped at one
        // join and doubled at another would keep the length and still break the run.
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('0' + i % 10));
        Window w(QUELLARD, Window::chip(QUELLARD), kEditLineBreak);
        w.start({});
        quell::uart::log_printf(w.core, "%s", text.c_str());
        // The first text has no line end, so this one follows on the same line; its brackets show
        // that both ends of the long argument came through.
        quell::uart::log_printf(w.core, "<%s>\r\n", text.c_str());
        EXPECT_EQ(w.view.log, text + "<" + text + ">\r\n") << length;
    }
}

// ---------------------------------------------------------------------------
// Actions

// A chip that answers in its own time; a window with the chip's port and an
// image loaded through Load Bin.
struct Bench {
    // The order matters. The file's name is queued before Load Bin is pressed, because the
    // recorded dialog takes the first queued answer, and the log callback is set after loading, so
    // the samples cover the later action alone.
    explicit Bench(const Part& part = QUELLARD, std::size_t size = 1000)
        : w(part, Window::chip(part)) {
        // The chip's port is passed as an ordinary system port and not as the simulated one. It
        // therefore has to be chosen by hand, and FormDestroy remembers it, which the tests of
        // stops rely on.
        w.start({"COM7", kChipPort});
        w.view.choose(kChipPort);
        image.resize(size);
        // The bytes run 5, 18, 31 and so on. As 13 is odd, a value comes back after 256 places and
        // no sooner, so data that lands fewer than 256 bytes off does not match.
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 13 + 5) & 0xFF);
        w.view.answers.emplace_back(dir.write("image.bin", image));
        w.model.bt_load_binClick();
        // Clears the view's log alone; the core recorder still holds the lines of Load Bin.
        w.view.log.clear();
        // The callback keeps a pointer to this Bench, so a Bench has to stay where it was built.
        w.view.on_log = [this] {
            samples.push_back({w.model.running(), w.model.inputs(), w.model.lamp(), w.view.log});
        };
    }

    // Counts what the chip received, whatever the log or the view says about it.
    int count_of(std::uint8_t code) const {
        const auto& commands = w.link.model().commands();
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [code](const auto& c) { return c.code == code; }));
    }

    // Declared before the window and so destroyed after it: the image file is there for as long as
    // the window is.
    quell::testing::TempDir dir;
    Window w;
    std::string image;
    std::vector<LogSample> samples;
};

// The state during an action is sampled each time the log grows, because by the time
// click_and_wait returns everything has been put back. The inputs must already be refused and the
// lamp lit when the first text arrives.
TEST(Actions, InputsAreRefusedAndTheLampLimeWhileAnActionHoldsThePort) {
    using Handler = void (MainFormModel::*)();
    const struct {
        const char* name;
        Handler handler;
        int gets_info;  // how many get-information requests the chip sees
        const char* last_line;
    } rows[] = {
        {"Uart Burn", &MainFormModel::bt_uart_burnClick, 1,
         "-------------------------------------------\n"},
        {"get_info", &MainFormModel::bt_get_infoClick, 1, "get_info: QUELLARD ISP-V1.0 0000\n"},
        {"SYNC", &MainFormModel::bt_syncClick, 1, "get_info: QUELLARD ISP-V1.0 0000\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b;
        EXPECT_EQ(b.w.view.inputs.back(), all_inputs(true));
        EXPECT_EQ(b.w.view.lamps.back(), Lamp::Silver);
        b.w.click_and_wait(r.handler);

        // Without a sample the loop below would pass with nothing checked.
        ASSERT_FALSE(b.samples.empty());
        for (const LogSample& s : b.samples) {
            EXPECT_TRUE(s.running);
            EXPECT_EQ(s.inputs, all_inputs(false));
            EXPECT_EQ(s.lamp, Lamp::Lime);
        }
        // Afterwards: every input back, the lamp silver, the log the core's.
        EXPECT_FALSE(b.w.model.running());
        EXPECT_EQ(b.w.view.inputs.back(), all_inputs(true));
        EXPECT_EQ(b.w.view.lamps.back(), Lamp::Silver);
        // The full history, not just the last entry: start-up sets silver, the action lights the
        // lamp once and puts it out once, with no repeats in between.
        EXPECT_EQ(b.w.view.lamps, (std::vector<Lamp>{Lamp::Silver, Lamp::Lime, Lamp::Silver}));
        EXPECT_EQ(b.w.finished, 1);
        EXPECT_EQ(b.count_of(ISP_CMD_GET_INFO), r.gets_info);
        const std::string& log = b.w.view.log;
        EXPECT_EQ(log.substr(log.size() - std::string(r.last_line).size()), r.last_line);
        EXPECT_TRUE(b.w.view.boxes.empty());
    }
}

// The expected log is worked out from what the core said, not written out, so changed wording in
// the core does not break this test. The chip's flash is then compared with the loaded image.
TEST(Actions, BurnLogsAsTheCoreDoesAndProgramsTheChipEachTime) {
    for (const auto& [part, size] :
         {std::pair{QUELLARD, std::size_t{1000}}, std::pair{QUELLINE, std::size_t{32768}}}) {
        SCOPED_TRACE(std::string(part.name));
        Bench b(part, size);
        // The second round burns again without loading, so the image must survive the first burn;
        // the chip's count of finished burns goes from 1 to 2.
        for (int round = 1; round <= 2; ++round) {
            b.w.click_and_wait(&MainFormModel::bt_uart_burnClick);
            EXPECT_EQ(b.w.link.model().finish_count(), round);
        }
        std::string core = b.w.core.log();
        const std::string load = "  read size = ";
        // Cuts off everything up to the end of the "read size" line. Those lines come from Load
        // Bin and are no longer in the view's log, which Bench cleared.
        core = core.substr(core.find('\n', core.find(load)) + 1);
        std::string lines;
        // The Qt line rule written out once more, apart from the model's own code: the CR of a CR
        // LF is skipped and a lone CR becomes LF, so "a\r\nb" turns into "a\nb".
        for (std::size_t i = 0; i < core.size(); ++i) {
            if (core[i] == '\r' && i + 1 < core.size() && core[i + 1] == '\n') continue;
            lines.push_back(core[i] == '\r' ? '\n' : core[i]);
        }
        EXPECT_EQ(b.w.view.log, lines);
        EXPECT_NE(lines.find("Total elapsed time : "), std::string::npos);
        const auto& flash = b.w.link.model().flash();
        // Compares as many bytes as the image has, from the start of the flash. The cast is needed
        // where char is signed: an image byte of 0xFF would read as -1 and not equal 255.
        EXPECT_TRUE(
            std::equal(b.image.begin(), b.image.end(), flash.begin(),
                       [](char a, std::uint8_t f) { return static_cast<std::uint8_t>(a) == f; }));
    }
}

// The clicks come from the log callback, which runs on the test's thread while the runner is being
// served, just as a user's clicks would arrive between two texts of a running action.
TEST(Actions, ClicksAndCloseMidActionAreRefusedAndTheCloseComesAfterTheEnd) {
    Bench b;
    bool injected = false;
    bool closed_at_once = true;
    // Starts at -1 so that a callback that did not run cannot be mistaken for a close asked for
    // before the end, which gives 0.
    int finished_at_close = -1;
    b.w.view.on_log = [&] {
        // The callback runs for each text, while the clicks are to be made once.
        if (injected) return;
        injected = true;
        // With an answer waiting, a Load Bin that got through would show size 3 in place of 1000.
        b.w.view.answers.emplace_back(b.dir.write("other.bin", "xyz"));
        for (auto handler : {&MainFormModel::bt_uart_burnClick, &MainFormModel::bt_get_infoClick,
                             &MainFormModel::bt_syncClick, &MainFormModel::bt_load_binClick,
                             &MainFormModel::Button1Click, &MainFormModel::bt_closeClick}) {
            (b.w.model.*handler)();
        }
        // False means the window may not close yet. The request is kept, and the runner reports it
        // once the action has ended, which closed_again counts.
        closed_at_once = b.w.model.close_requested();
        finished_at_close = b.w.finished;
    };
    b.w.click_and_wait(&MainFormModel::bt_get_infoClick);
    EXPECT_TRUE(injected);
    EXPECT_FALSE(closed_at_once);
    EXPECT_EQ(finished_at_close, 0);
    // One action ran, nothing was loaded, cleared or ended.
    EXPECT_EQ(b.count_of(ISP_CMD_GET_INFO), 1);
    // This one dialog is Bench's own load.
    EXPECT_EQ(b.w.view.dialogs, 1);
    EXPECT_EQ(b.w.view.fields[Field::ed_size], "1000");
    EXPECT_EQ(b.w.view.log, "get_info: QUELLARD ISP-V1.0 0000\n");
    EXPECT_EQ(b.w.view.terminated, 0);
    // The close that was asked for comes once, after the end.
    EXPECT_EQ(b.w.closed_again, 1);
    EXPECT_TRUE(b.w.model.close_requested());
    // Idle again: Close ends the program.
    b.w.model.bt_closeClick();
    EXPECT_EQ(b.w.view.terminated, 1);
}

// A burn with no port listed still starts and tries to open the empty name, so the user gets a box
// and not a button that does nothing.
TEST(Actions, PortThatCannotBeOpenedShowsTheErrorBoxWhileTheWindowWaits) {
    const struct {
        const char* name;
        Names ports;
        const char* text;
    } rows[] = {
        {"no port listed: an empty name", {}, "cannot open "},
        {"a port that is not there", {"COM9"}, "cannot open COM9"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Window w;
        w.start(r.ports);
        bool running = false;
        // Read while the box is up, since running() is false again by the time click_and_wait
        // returns.
        w.view.on_box = [&](ShownBox&) { running = w.model.running(); };
        w.click_and_wait(&MainFormModel::bt_uart_burnClick);
        ASSERT_EQ(w.view.boxes.size(), 1u);
        EXPECT_EQ(w.view.boxes[0].text, r.text);
        EXPECT_EQ(w.view.boxes[0].title, "ERROR");
        EXPECT_TRUE(running);
        EXPECT_EQ(w.view.boxes[0].inputs, all_inputs(false));
        EXPECT_EQ(w.view.boxes[0].lamp, Lamp::Silver);
        EXPECT_EQ(w.view.log, "");
        EXPECT_EQ(w.view.inputs.back(), all_inputs(true));
        // One entry, from start-up: the lamp is lit for an open port, not for an action that has
        // merely begun.
        EXPECT_EQ(w.view.lamps, std::vector<Lamp>{Lamp::Silver});
    }
}

// A link whose open throws, as a broken back end might.
class ThrowingLink final : public ForwardingLink {
public:
    ThrowingLink(ComLink& inner, bool standard) : ForwardingLink(inner), standard_(standard) {}
    bool com_open(const std::string&) override {
        if (standard_) throw std::runtime_error("the port table is gone");
        // An int does not derive from std::exception, so a handler for that type alone would miss
        // it.
        throw 42;
    }

private:
    bool standard_;
};

// Put together by hand from the parts Window uses, because Window always places its own
// HoldingLink before the chip and here the link has to be one that throws.
TEST(Actions, AnExceptionAnActionLetsOutIsShownTitledWithTheProgramsName) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "std::exception" : "anything else");
        VirtualClock clock;
        quell::uartsim::InProcessLink chip(Window::chip(QUELLARD), clock);
        ThrowingLink link(chip, standard);
        RecordingView view;
        MemoryProfile profile;
        std::mutex mutex;
        std::condition_variable wake;
        bool woken = false;
        // Called to wake the window when the runner has something to serve. It sets a flag and
        // does nothing else, so the view and the model are touched from the test's thread alone.
        ActionRunner runner([&] {
            const std::lock_guard lock(mutex);
            woken = true;
            wake.notify_all();
        });
        RunnerHost<ActionRunner> host(runner);
        MainFormModel model(QUELLARD, link, view, host, profile, kQtLineBreak, "uartprog-quellard");
        bool done = false;
        runner.set_on_finished([&] {
            model.action_ended();
            done = true;
        });
        model.start_up({{"COM1"}, {}, {}, {"p.INI", "p.INI"}});
        model.bt_get_infoClick();
        while (!done) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return woken; });
                // Cleared before serve(), so a wake that comes while serving is kept for the next
                // round. The lock is dropped first as well, because the wake callback takes the
                // same mutex.
                woken = false;
            }
            runner.serve();
        }
        ASSERT_EQ(view.boxes.size(), 1u);
        // A thrown int carries no message, so the box appears with empty text; its title still
        // names the program.
        EXPECT_EQ(view.boxes[0].text, standard ? "the port table is gone" : "");
        EXPECT_EQ(view.boxes[0].title, "uartprog-quellard");
        EXPECT_EQ(view.inputs.back(), all_inputs(true));
        // There is no Window here whose destructor would do this, so it is called while the view,
        // the host and the link still exist.
        model.FormDestroy();
    }
}

// As when the application is torn down around the window.
TEST(Actions, WindowGoingMidActionLetsItEndAnswersItsBoxesAndSavesThePort) {
    // Going away is not a stop: the burn in the first row is completed and the chip sees its
    // finish. In the second row the action fails to open COM7 and wants a box, which has to be
    // answered without being shown, or the action could not end.
    const struct {
        const char* name;
        const char* port;
        int finishes;
    } rows[] = {
        {"a burn runs to its end", kChipPort, 1},
        {"the box of a port that does not open is not shown", "COM7", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b;
        b.w.view.choose(r.port);
        b.w.model.bt_uart_burnClick();
        EXPECT_TRUE(b.w.model.running());
        // No pump() has run, so FormDestroy has to see the action through by itself. The chip's
        // count is read straight after it returns.
        b.w.model.FormDestroy();
        EXPECT_EQ(b.w.link.model().finish_count(), r.finishes);
        EXPECT_TRUE(b.w.view.boxes.empty());
        // The selected port is saved even when it could not be opened.
        EXPECT_EQ(b.w.profile.files["prog.INI"], std::string("[Form]\nComName=") + r.port + "\n");
    }
}

// ---------------------------------------------------------------------------
// Stops: a stop signal on Linux, the session's end on Windows

// The signals' numbers as POSIX has them (the model takes a number; Windows
// hands it SIGTERM's for the session's end).
struct StopSignal {
    const char* name;
    int number;
};
// The exit status is 128 plus the number, so these give 130, 143 and 129.
const StopSignal kStopSignals[] = {{"SIGINT", 2}, {"SIGTERM", 15}, {"SIGHUP", 1}};

// The sizes are compared first because they are unsigned: with a tail longer than the text, the
// difference would wrap round to a huge start position and compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// With no action to wait for, the window ends inside the call itself, so no pump() is needed
// before the checks.
TEST(Stops, AnIdleWindowEndsAtOnceAsOnACloseWithStatus128PlusTheSignal) {
    for (const StopSignal& s : kStopSignals) {
        SCOPED_TRACE(s.name);
        Bench b;
        b.w.model.stop_requested(s.number);
        EXPECT_EQ(b.w.view.terminated, 1);
        EXPECT_EQ(b.w.model.exit_status(), 128 + s.number);
        EXPECT_EQ(b.w.view.modals_closed, 0) << "nothing was up";
        // Nothing more is taken, and a second stop changes nothing.
        b.w.model.bt_uart_burnClick();
        b.w.model.bt_closeClick();
        // The first stop settles the exit status. The SIGINT and SIGHUP rows show it, as they keep
        // 130 and 129 and do not turn to 143.
        b.w.model.stop_requested(15);
        EXPECT_FALSE(b.w.model.running());
        EXPECT_EQ(b.w.view.terminated, 1);
        EXPECT_EQ(b.w.model.exit_status(), 128 + s.number);
        // The window goes as on a close: the port it had is remembered.
        b.w.model.FormDestroy();
        EXPECT_EQ(b.w.profile.files["prog.INI"],
                  std::string("[Form]\nComName=") + kChipPort + "\n");
        // Shows that the burn clicked after the stop sent nothing to the chip.
        EXPECT_EQ(b.w.link.model().commands().size(), 0u);
    }
}

// A 1000-byte image: request 1 asks for the information, 2 erases the
// chip, 3 to 34 program the chunks, 35 to 66 read them back.
TEST(Stops, ABurnStopsAtTheNextExchangeGivesThePortBackThenTheWindowEnds) {
    // The 1000 bytes go in 32 chunks, 31 of 32 bytes and a last one with the 8 that remain.
    // Request 10 is therefore the 8th chunk programmed, and request 40 the 6th read back.
    const struct {
        const char* stage;
        int at_request;
    } stages[] = {{"erase", 2}, {"program", 10}, {"verify", 40}};
    for (const StopSignal& s : kStopSignals) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string(s.name) + " during the " + stage.stage);
            Bench b;
            // Set before the click, because the action's thread could otherwise be past this write
            // already.
            b.w.front.hold_at_write(stage.at_request);
            b.w.model.bt_uart_burnClick();
            // From here on the action's thread is known to stand inside the write, so the stop
            // lands at the same exchange in each run.
            b.w.front.wait_held();
            // StoppableLink looks at the stop when a request goes out, and the held one is already
            // past that look. It is sent and its reply is read; the next write is the first to be
            // dropped.
            b.w.model.stop_requested(s.number);
            // The window waits for the action, which still holds the port.
            EXPECT_TRUE(b.w.model.running());
            EXPECT_EQ(b.w.view.terminated, 0);
            b.w.front.release();
            b.w.pump();

            // The request on its way was answered; none went after it.
            EXPECT_EQ(b.w.link.model().commands().size(),
                      static_cast<std::size_t>(stage.at_request));
            // Counted at the link in front of the chip, so it also shows that the dropped request
            // did not get that far.
            EXPECT_EQ(b.w.front.writes, stage.at_request);
            EXPECT_EQ(b.w.link.model().finish_count(), 0);
            EXPECT_EQ(b.w.front.opens, 1);
            // One open and one close: the failure path gives the port back exactly once.
            EXPECT_EQ(b.w.front.closes, 1);
            EXPECT_EQ(b.w.view.lamps.back(), Lamp::Silver);
            // The burn took its failure path, and said nothing of success.
            EXPECT_TRUE(ends_with(b.w.view.log,
                                  "\n*** ERROR, Abort! ***\n"
                                  "-------------------------------------------\n"))
                << b.w.view.log;
            EXPECT_EQ(b.w.view.log.find("Total elapsed time"), std::string::npos);
            EXPECT_TRUE(b.w.view.boxes.empty());
            // Then the window ends, its inputs still refused, as on a close.
            EXPECT_EQ(b.w.view.terminated, 1);
            EXPECT_EQ(b.w.view.inputs.back(), all_inputs(false));
            EXPECT_EQ(b.w.model.exit_status(), 128 + s.number);
            b.w.model.FormDestroy();
            EXPECT_EQ(b.w.profile.files["prog.INI"],
                      std::string("[Form]\nComName=") + kChipPort + "\n");
        }
    }
}

// A stop while a box or the file dialog is up: closed, as a user would
// close it, and no box opens after it.
TEST(Stops, ABoxOrDialogThatIsUpIsClosedAndNoneOpensAfter) {
    {
        SCOPED_TRACE("the box of a port that does not open");
        Window w;
        w.start({"COM7"});
        int closed_in_box = -1;
        // The callback stands for the box's own message loop: the stop arrives on the window's
        // thread while the action is still waiting for the box to be answered.
        w.view.on_box = [&](ShownBox&) {
            w.model.stop_requested(15);
            // Read inside the callback, so the box must have been told to close during
            // stop_requested, not at some later point.
            closed_in_box = w.view.modals_closed;
        };
        w.click_and_wait(&MainFormModel::bt_get_infoClick);
        EXPECT_EQ(closed_in_box, 1);
        EXPECT_EQ(w.view.terminated, 1);
        EXPECT_EQ(w.model.exit_status(), 143);
    }
    {
        SCOPED_TRACE("Load Bin's dialog, the window idle");
        Bench b;
        const std::string before = b.w.view.fields[Field::ed_size];
        // 77 bytes, so that a load that went through would change the size shown from 1000 to 77.
        b.w.view.answers.emplace_back(b.dir.write("other.bin", std::string(77, 'x')));
        // The recorded dialog still hands back its queued name after this callback. The model thus
        // gets a valid path after the stop and has to drop it.
        b.w.view.on_dialog = [&] { b.w.model.stop_requested(1); };
        b.w.model.bt_load_binClick();
        EXPECT_EQ(b.w.view.modals_closed, 1);
        EXPECT_EQ(b.w.view.terminated, 1);
        EXPECT_EQ(b.w.model.exit_status(), 129);
        // The name the dialog gave back is not loaded.
        EXPECT_EQ(b.w.view.fields[Field::ed_size], before);
    }
    {
        SCOPED_TRACE("no box once the stop came");
        Window w;
        w.start({"COM7"});
        w.model.bt_get_infoClick();
        // The click starts the action, but its box could open only from pump(), so the stop is in
        // place first however the threads run. The open fails either way, by itself or refused
        // because of the stop.
        w.model.stop_requested(2);
        w.pump();
        EXPECT_TRUE(w.view.boxes.empty());
        EXPECT_EQ(w.view.terminated, 1);
    }
}

// The session's end on Windows: the window must have stopped the action,
// given the port back and saved its own before WM_ENDSESSION returns.
TEST(Stops, StopAndWaitReturnsOnceTheBurnHasStoppedWithThePortSaved) {
    Bench b;
    b.w.front.hold_at_write(10);
    b.w.model.bt_uart_burnClick();
    b.w.front.wait_held();
    // The held request goes on once the window serves the action's texts,
    // from inside the wait: the stop is asked for by then.
    b.w.view.on_log = [&] { b.w.front.release(); };
    // Nothing calls pump() here: the wait has to serve the action's texts itself, or the callback
    // that releases the held write would not run.
    b.w.model.stop_and_wait(15);
    EXPECT_FALSE(b.w.model.running());
    EXPECT_EQ(b.w.link.model().commands().size(), 10u);
    EXPECT_EQ(b.w.front.closes, 1);
    EXPECT_EQ(b.w.view.lamps.back(), Lamp::Silver);
    EXPECT_TRUE(ends_with(b.w.view.log, "-------------------------------------------\n"));
    EXPECT_NE(b.w.view.log.find("*** ERROR, Abort! ***"), std::string::npos) << b.w.view.log;
    EXPECT_EQ(b.w.view.terminated, 1);
    EXPECT_EQ(b.w.model.exit_status(), 143);
    // Saved before stop_and_wait returned, with no FormDestroy yet, since the process may be gone
    // soon after the session's end.
    EXPECT_EQ(b.w.profile.files["prog.INI"], std::string("[Form]\nComName=") + kChipPort + "\n");

    // Through a box the action waits on (the message came in through the
    // box's own loop): it returns at once, the box closed, and the window
    // ends once the action has.
    Window w;
    w.start({"COM7"});
    bool returned_in_box = false;
    w.view.on_box = [&](ShownBox&) {
        // Waiting here would lock up: the action waits for the box's answer, and the box cannot
        // answer until this callback returns. So the call only closes the box, and the action ends
        // later, in click_and_wait.
        w.model.stop_and_wait(15);
        returned_in_box = w.view.modals_closed == 1;
    };
    w.click_and_wait(&MainFormModel::bt_get_infoClick);
    EXPECT_TRUE(returned_in_box);
    EXPECT_EQ(w.view.terminated, 1);
    EXPECT_EQ(w.profile.files["prog.INI"], "[Form]\nComName=COM7\n");
}

// ---------------------------------------------------------------------------
// Load Bin

TEST(LoadBin, FieldsFollowTheCoresEventsAndARefusedFileLeavesTheImageInForce) {
    const struct {
        const char* name;
        std::string content;  // "<none>": no such file
        bool accepted;
        const char* box;
        // '@' stands for the path of the chosen file, which with_path fills in, as the temporary
        // folder is not known beforehand.
        const char* log;
    } rows[] = {
        {"abc", "abc", true, "", "read file: @\n  read size =     3, CRC16 = F5F0\n"},
        {"empty", "", true, "", "read file: @\n  read size =     0, CRC16 = 0000\n"},
        {"too large", std::string(65537, 'x'), false, "", "File size error !!"},
        {"missing", "<none>", false, "Cannot open file: @", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        quell::testing::TempDir dir;
        Window w;
        w.start({});
        // Four bytes loaded first, so that a refused file has something to leave in place: the
        // size must still be 4 and the sum the same afterwards.
        w.view.answers.emplace_back(dir.write("before.bin", "wxyz"));
        w.model.bt_load_binClick();
        EXPECT_EQ(w.view.fields[Field::ed_size], "4");
        const std::string before_sum = w.view.fields[Field::ed_sum];
        // Clears the lines of the first load, so the log compared below is that of the second
        // alone.
        w.model.Button1Click();

        const std::string path =
            r.content == "<none>" ? dir.path("missing.bin") : dir.write("image.bin", r.content);
        w.view.answers.emplace_back(path);
        w.model.bt_load_binClick();
        auto with_path = [&](std::string text) {
            const std::size_t at = text.find('@');
            if (at != std::string::npos) text.replace(at, 1, path);
            return text;
        };
        EXPECT_EQ(w.view.log, with_path(r.log));
        // The row's 65537 bytes are one more than is taken. That refusal empties the name field,
        // while a file that cannot be opened leaves its path showing, although neither was loaded.
        const bool too_large = r.content.size() > 65536;
        EXPECT_EQ(w.view.fields[Field::ed_file], too_large ? "" : path);
        if (r.accepted) {
            EXPECT_EQ(w.view.fields[Field::ed_size], std::to_string(r.content.size()));
            EXPECT_EQ(w.model.programmer().image().image_len, static_cast<int>(r.content.size()));
        } else {
            EXPECT_EQ(w.view.fields[Field::ed_size], "4");
            EXPECT_EQ(w.view.fields[Field::ed_sum], before_sum);
        }
        if (*r.box != 0) {
            // An ASSERT, because the next lines index the first box and must not run without one.
            ASSERT_EQ(w.view.boxes.size(), 1u);
            EXPECT_EQ(w.view.boxes[0].text, with_path(r.box));
            EXPECT_EQ(w.view.boxes[0].title, "Load Error");
        } else {
            EXPECT_TRUE(w.view.boxes.empty());
        }
    }
}

TEST(LoadBin, ACancelledDialogChangesNothing) {
    Window w;
    w.start({});
    w.view.answers.emplace_back(std::nullopt);
    w.model.bt_load_binClick();
    EXPECT_EQ(w.view.dialogs, 1);
    // Tests the map itself: looking a field up with [] would add an entry. No load came before, so
    // a single field set by the cancelled dialog would show.
    EXPECT_TRUE(w.view.fields.empty());
    EXPECT_EQ(w.view.log, "");
}

}  // namespace
}  // namespace quell::uart::modeltest
