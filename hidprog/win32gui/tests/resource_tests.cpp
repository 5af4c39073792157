// The two dialog programs' resources as windres made them, read back from
// the .exe files: dialog template 102 (its styles, font, caption and every
// control's class, ID, text, place and styles, no tab stop among them), icon
// 128, bitmap 141 and the version record, held against the template's table
// and the styles the dialog's description gives.

#include <gtest/gtest.h>
#include <ostream>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hidprog/model/dialog_template.h"

// After the model's headers: windows.h makes macros of names they use.
#include <windows.h>
// Needs windows.h before it.
#include <commctrl.h>

namespace {

// A row is listed by its name, not by its bytes: those hold addresses,
// which change with every build.
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

using namespace quell::hid::model;

struct Build {
    const char* name;
    const char* path;
    const char* caption;
};

const Build kBuilds[] = {
    {"hidprog-quellard", HIDPROG_QUELLARD_EXE, "QUELLARD USB ISP( Ver 1.15)"},
    {"hidprog-quelline", HIDPROG_QUELLINE_EXE, "QUELLINE USB ISP( Ver 1.15)"},
};

std::string utf8(const std::u16string& text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// A resource's bytes, read with bounds: a template that runs short fails the
// read instead of the test.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }
    void align4() { at_ = (at_ + 3) & ~std::size_t{3}; }

    template <typename T>
    T get() {
        T value{};
        if (at_ + sizeof(T) > size_) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }

    std::u16string string() {
        std::u16string s;
        for (;;) {
            const auto c = get<char16_t>();
            if (!ok_ || c == 0) return s;
            s.push_back(c);
        }
    }

    // A name or an ordinal: nothing, 0xFFFF then a number, or a string.
    struct NameOrOrdinal {
        bool ordinal = false;
        std::uint16_t number = 0;
        std::u16string name;
    };
    NameOrOrdinal name_or_ordinal() {
        NameOrOrdinal n;
        const std::size_t start = at_;
        const auto first = get<std::uint16_t>();
        if (first == 0xFFFF) {
            n.ordinal = true;
            n.number = get<std::uint16_t>();
        } else if (first != 0) {
            at_ = start;
            n.name = string();
        }
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct Resource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The programs' resources, their modules loaded as data.
class ResourceTest : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        module_ = LoadLibraryExA(GetParam().path, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << GetParam().path << ": error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    Resource find(int id, LPCSTR type) const {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        return {static_cast<const std::uint8_t*>(LockResource(loaded)),
                SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

// The description's styles of each control by its place in the template.
struct ControlStyle {
    Control control;
    // The system classes go by their atom or their name (windres writes a
    // CONTROL's class by the name it is given); the others by name.
    std::uint16_t class_atom;  // 0: none
    const char16_t* class_name;
    DWORD style;
    DWORD ex_style;
};

constexpr DWORD kButton = WS_CHILD | BS_PUSHBUTTON;
constexpr DWORD kStatic = WS_CHILD | WS_GROUP | SS_LEFT;

const ControlStyle kStyles[] = {
    {Control::Chip, 0x85, u"ComboBox",
     WS_CHILD | WS_DISABLED | WS_VSCROLL | CBS_DROPDOWN | CBS_SORT, 0},
    {Control::OpenFile, 0x80, u"Button", kButton | WS_VISIBLE, 0},
    {Control::AutoUpdate, 0x80, u"Button", kButton | WS_VISIBLE, 0},
    {Control::Reconnect, 0x80, u"Button", kButton, 0},
    {Control::MassErase, 0x80, u"Button", kButton, 0},
    {Control::Write, 0x80, u"Button", kButton, 0},
    {Control::Verify, 0x80, u"Button", kButton, 0},
    {Control::Read, 0x80, u"Button", kButton, 0},
    {Control::ReadProtect, 0x80, u"Button", kButton | WS_DISABLED, 0},
    {Control::ExitIsp, 0x80, u"Button", kButton, 0},
    {Control::Picture, 0x82, u"Static", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0},
    {Control::Notice, 0x82, u"Static", kStatic | WS_VISIBLE, 0},
    {Control::CrcLabel, 0x82, u"Static", kStatic | WS_VISIBLE, 0},
    {Control::Crc, 0x82, u"Static", kStatic | WS_VISIBLE, 0},
    {Control::SelectIcLabel, 0x82, u"Static", kStatic | WS_DISABLED, 0},
    {Control::FileLabel, 0x82, u"Static", kStatic | WS_VISIBLE, 0},
    {Control::FilePath, 0x81, u"Edit",
     WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | ES_NOHIDESEL,
     WS_EX_STATICEDGE},
    {Control::Progress, 0, u"msctls_progress32", WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH, 0},
};

bool same_class(const std::u16string& a, const char16_t* b) {
    const std::u16string expected(b);
    if (a.size() != expected.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
        if (lower(a[i]) != lower(expected[i])) return false;
    }
    return true;
}

TEST_P(ResourceTest, Template102IsTheDescriptionsDialog) {
    const Resource r = find(IDD_ISP_DIALOG, MAKEINTRESOURCEA(5));  // RT_DIALOG
    ASSERT_NE(r.data, nullptr);
    Reader in(r.data, r.size);
    EXPECT_EQ(in.get<std::uint16_t>(), 1);       // dlgVer
    EXPECT_EQ(in.get<std::uint16_t>(), 0xFFFF);  // an extended template
    in.get<DWORD>();                             // helpID
    EXPECT_EQ(in.get<DWORD>(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(in.get<DWORD>(), static_cast<DWORD>(DS_MODALFRAME | WS_POPUP | WS_VISIBLE |
                                                  WS_CAPTION | WS_SYSMENU | DS_SETFONT));
    const auto items = in.get<std::uint16_t>();
    EXPECT_EQ(items, kControlCount);
    const DialogRect place{in.get<std::int16_t>(), in.get<std::int16_t>(), in.get<std::int16_t>(),
                           in.get<std::int16_t>()};
    EXPECT_EQ(place, kDialogUnits);
    EXPECT_FALSE(in.name_or_ordinal().ordinal);  // no menu
    EXPECT_FALSE(in.name_or_ordinal().ordinal);  // the dialog class
    EXPECT_EQ(utf8(in.string()), GetParam().caption);
    EXPECT_EQ(in.get<std::uint16_t>(), kFontPoints);
    in.get<std::uint16_t>();  // weight
    in.get<std::uint8_t>();   // italic
    in.get<std::uint8_t>();   // character set
    EXPECT_EQ(utf8(in.string()), kFontFace);
    ASSERT_TRUE(in.ok());

    for (std::size_t i = 0; i < items && i < kControlCount; ++i) {
        const TemplateControl& expected = kTemplate102[i];
        const ControlStyle& styles = kStyles[i];
        ASSERT_EQ(styles.control, expected.control);
        SCOPED_TRACE(std::string(expected.name));
        in.align4();
        in.get<DWORD>();  // helpID
        const DWORD ex_style = in.get<DWORD>();
        const DWORD style = in.get<DWORD>();
        const DialogRect units{in.get<std::int16_t>(), in.get<std::int16_t>(),
                               in.get<std::int16_t>(), in.get<std::int16_t>()};
        const auto id = static_cast<std::int32_t>(in.get<DWORD>());
        const Reader::NameOrOrdinal window_class = in.name_or_ordinal();
        const Reader::NameOrOrdinal text = in.name_or_ordinal();
        const auto extra = in.get<std::uint16_t>();
        for (std::uint16_t b = 0; b < extra; ++b) in.get<std::uint8_t>();
        ASSERT_TRUE(in.ok());

        EXPECT_EQ(id, expected.id);
        EXPECT_EQ(units, expected.units);
        EXPECT_EQ(style, styles.style) << std::hex << style << " against " << styles.style;
        EXPECT_EQ(ex_style, styles.ex_style);
        EXPECT_EQ(style & WS_TABSTOP, 0u) << "a tab stop";
        if (window_class.ordinal) {
            EXPECT_NE(styles.class_atom, 0);
            EXPECT_EQ(window_class.number, styles.class_atom);
        } else {
            EXPECT_TRUE(same_class(window_class.name, styles.class_name))
                << utf8(window_class.name);
        }
        if (expected.control == Control::Picture) {
            // The picture shows bitmap 141, named by its number.
            EXPECT_TRUE(text.ordinal);
            EXPECT_EQ(text.number, IDB_PICTURE);
        } else {
            EXPECT_FALSE(text.ordinal);
            EXPECT_EQ(utf8(text.name), expected.text);
        }
    }
}

TEST_P(ResourceTest, Icon128IsOne32By32ImageOf16Colours) {
    const Resource group = find(IDR_MAINFRAME, MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group.data, nullptr);
    Reader in(group.data, group.size);
    EXPECT_EQ(in.get<std::uint16_t>(), 0);
    EXPECT_EQ(in.get<std::uint16_t>(), 1);  // icons
    ASSERT_EQ(in.get<std::uint16_t>(), 1);  // one image
    EXPECT_EQ(in.get<std::uint8_t>(), 32);
    EXPECT_EQ(in.get<std::uint8_t>(), 32);
    EXPECT_EQ(in.get<std::uint8_t>(), 16);  // colours
    in.get<std::uint8_t>();
    EXPECT_EQ(in.get<std::uint16_t>(), 1);  // planes
    EXPECT_EQ(in.get<std::uint16_t>(), 4);  // bits a pixel
    in.get<DWORD>();
    const auto image_id = in.get<std::uint16_t>();
    ASSERT_TRUE(in.ok());
    const Resource image = find(image_id, MAKEINTRESOURCEA(3));  // RT_ICON
    ASSERT_NE(image.data, nullptr);
    ASSERT_GE(image.size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data, sizeof header);
    EXPECT_EQ(header.biWidth, 32);
    EXPECT_EQ(header.biHeight, 64);  // the colours and the mask
    EXPECT_EQ(header.biBitCount, 4);
}

TEST_P(ResourceTest, Bitmap141Is101By33Of16Colours) {
    const Resource bitmap = find(IDB_PICTURE, MAKEINTRESOURCEA(2));  // RT_BITMAP
    ASSERT_NE(bitmap.data, nullptr);
    ASSERT_GE(bitmap.size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, bitmap.data, sizeof header);
    EXPECT_EQ(header.biWidth, 101);
    EXPECT_EQ(header.biHeight, 33);
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_EQ(header.biClrUsed, 16u);
}

std::string version_string(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        return "(none)";
    }
    return std::string(value, length > 0 && value[length - 1] == '\0' ? length - 1 : length);
}

TEST_P(ResourceTest, VersionRecordIs1150UnderTheDeliverablesName) {
    const DWORD size = GetFileVersionInfoSizeA(GetParam().path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(GetParam().path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00050000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00050000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(version_string(info, "FileVersion"), "1.1.5.0");
    EXPECT_EQ(version_string(info, "ProductVersion"), "1.1.5.0");
    EXPECT_EQ(version_string(info, "InternalName"), GetParam().name);
    EXPECT_EQ(version_string(info, "OriginalFilename"), std::string(GetParam().name) + ".exe");
}

// A window program: the loader gives it no console.
TEST_P(ResourceTest, IsAWindowProgram) {
    HANDLE file = CreateFileA(GetParam().path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> head(4096);
    DWORD got = 0;
    ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(file);
    ASSERT_GE(got, 0x40u);
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, head.data(), sizeof dos);
    const auto nt = static_cast<std::size_t>(dos.e_lfanew);
    ASSERT_LE(nt + sizeof(IMAGE_NT_HEADERS64), got);
    IMAGE_NT_HEADERS64 headers;
    std::memcpy(&headers, head.data() + nt, sizeof headers);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

INSTANTIATE_TEST_SUITE_P(Programs, ResourceTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& build_info) {
                             std::string name = build_info.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
