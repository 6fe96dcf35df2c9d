// The main window on the Win32 backend at the screen's resolution and when
// it moves to another: the core's one layout rule scales every position and
// size, the list rows' height among them, so no row is clipped. ctest runs
// this at 96, 120 and 144 dots per inch (at_dpi.sh).
#include "win_test_util.h"

#include <cmath>
#include <string>

#include "Forms.h"
#include "ScrubOps.h"
#include "backend/Application.h"

namespace {

class Toolkit : public ::testing::Environment {
public:
    void SetUp() override {
        static char name[] = "win32_window_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        std::string why;
        ASSERT_TRUE(uisvc::StartToolkit(argc, argv, {}, &why)) << why;
    }
};
::testing::Environment* const kToolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

HWND H(const TControl* c) { return static_cast<HWND>(c->Handle()); }

int LineHeightOf(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return tm.tmHeight;
}

int Scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = new TQuillobberForm(nullptr);
        form_->ReadLayout();
        form_->Timer1->SetEnabled(false);  // no job in here
    }
    void TearDown() override { delete form_; }

    // Every control where the layout puts it at `scale`, and list rows no
    // lower than the text they show.
    void ExpectLaidOutAt(double scale) {
        for (const TLayoutControl& c : QuillobberLayout.Controls) {
            if (std::string_view(c.ClassName) == "TTimer") continue;
            SCOPED_TRACE(c.Name);
            const std::string_view name = c.Name;
            TControl* ctl = name == "lbResults"     ? static_cast<TControl*>(form_->lbResults)
                            : name == "edtFilePath" ? static_cast<TControl*>(form_->edtFilePath)
                            : name == "btnTest"     ? static_cast<TControl*>(form_->btnTest)
                            : name == "Label1"      ? static_cast<TControl*>(form_->Label1)
                                                    : nullptr;
            ASSERT_NE(ctl, nullptr);
            EXPECT_EQ(ctl->Left(), Scaled(c.Left, scale));
            EXPECT_EQ(ctl->Top(), Scaled(c.Top, scale));
            EXPECT_EQ(ctl->Width(), Scaled(c.Width, scale));
            EXPECT_EQ(ctl->Height(), Scaled(c.Height, scale));
        }
        HWND list = H(form_->lbResults);
        const int rowHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        EXPECT_EQ(rowHeight, Scaled(13, scale));
        EXPECT_GE(rowHeight, LineHeightOf(list)) << "rows clipped";
    }

    TQuillobberForm* form_ = nullptr;
};

TEST_F(Win32Window, LaidOutForTheScreensResolution) {
    const int dpi = uisvc::ScreenDpi();
    RecordProperty("dpi", dpi);
    const double scale = form_->LayoutScale();
    EXPECT_EQ(scale == 1.0, dpi == 96) << dpi;
    ExpectLaidOutAt(scale);
    EXPECT_EQ(form_->Width(), Scaled(524, scale));
    EXPECT_EQ(form_->Height(), Scaled(355, scale));
}

// Moved to a screen of another resolution: laid out again by the same rule,
// in the frame the system proposes; back again, exactly where it began.
TEST_F(Win32Window, RescaledWhenTheResolutionChanges) {
    HWND hwnd = static_cast<HWND>(form_->Handle());
    const int home = uisvc::ScreenDpi();
    const double homeScale = form_->LayoutScale();
    for (int dpi : {144, 120, home}) {
        SCOPED_TRACE(dpi);
        RECT suggested{100, 50, 100 + 524 * dpi / 96, 50 + 355 * dpi / 96};
        SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(form_->LayoutScale() == homeScale, dpi == home);
        ExpectLaidOutAt(form_->LayoutScale());
        RECT frame{};
        GetWindowRect(hwnd, &frame);
        EXPECT_EQ(frame.left, suggested.left);
        EXPECT_EQ(frame.top, suggested.top);
        EXPECT_EQ(frame.right, suggested.right);
        EXPECT_EQ(frame.bottom, suggested.bottom);
    }
}

}  // namespace
