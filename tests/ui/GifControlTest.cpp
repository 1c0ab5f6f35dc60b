// The animated GIF control: frames and delays from the picture, each frame shown for its own delay
// on the fake clock, stop and restart, and the frames' pixels.
#include "ui/GifControl.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Clock.h"
#include "platform/Resource.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitFixture.h"

namespace {

using uitest::Pump;

class Animation : public uitest::ToolkitTest {
protected:
    // Three frames made once by ImageMagick: red 100 ms, green 200 ms, blue 50 ms.
    static void SetUpTestSuite() {
        // ImageMagick's -delay counts hundredths of a second, so 10, 20 and 5 give 100, 200 and 50
        // ms. The bytes stay in bytes_ for every test of the suite, while the temporary directory
        // goes away with this function.
        testsupport::TempDir dir;
        auto gif = dir.path() / "three.gif";
        std::string command = "convert -size 20x20 -delay 10 xc:'#ff0000' -delay 20 xc:'#00ff00' -delay 5 xc:'#0000ff' "
                              "-loop 0 '" + gif.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(gif, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
        // Id 9001 is the three-frame GIF; 9002 is a 13-byte GIF header with no picture after it.
        table_[0] = {"GIF", 9001, reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
        table_[1] = {"GIF", 9002, reinterpret_cast<const unsigned char*>("GIF89a broken"), 13};
        previous_ = platform::SetResourceTable(table_);
    }
    void TearDown() override {
        platform::SetResourceTable(previous_);
        ToolkitTest::TearDown();
    }
    void Place(CGifControl& gif) {
        ASSERT_TRUE(gif.CreateEx(0, "STATIC", "", platform::WS_CHILD | platform::WS_VISIBLE | platform::SS_OWNERDRAW,
                                 {10, 10, 30, 30}, &page_, 6151));
    }
    // Advances the clock in 10 ms steps, pumping after each.
    void Tick(platform::FakeClock& clock, int ms) {
        // Takes ms / 10 steps, so any rest under 10 ms is dropped: Tick(clock, 15) advances only
        // 10.
        for (int i = 0; i < ms / 10; ++i) {
            clock.Advance(10);
            Pump();
        }
    }
    // A pixel 5 in from the control's top-left corner, read in the colour order where 0x0000FF is
    // red.
    std::uint32_t Shown() { return platform::PixelColor(MainPixel(40 + 10 + 5, 300 + 10 + 5)); }

    static inline std::string bytes_;
    platform::ResourceEntry table_[2];
    std::span<const platform::ResourceEntry> previous_;
};

TEST_F(Animation, FramesAndDelaysComeFromThePicture) {
    CGifControl gif;
    ASSERT_TRUE(gif.Load(9001, "GIF"));
    EXPECT_EQ(gif.GetFrameCount(), 3u);
    // The delays stay in the file's hundredths of a second.
    EXPECT_EQ(gif.GetFrameDelays(), (std::vector<unsigned>{10, 20, 5}));
    // A failed load empties the control, so the frame count drops to 0 and Play later finds
    // nothing to run.
    EXPECT_FALSE(gif.Load(9002, "GIF"));
    EXPECT_EQ(gif.GetFrameCount(), 0u);
    EXPECT_FALSE(gif.Load(4711, "GIF"));
    gif.Play();  // nothing to play
    EXPECT_FALSE(gif.IsPlaying());
    // Puts the earlier table back so that the built-in id 6098 can be found.
    platform::SetResourceTable(previous_);
    ASSERT_TRUE(gif.Load(6098, "PNG")) << "a still picture";
    EXPECT_EQ(gif.GetFrameCount(), 1u);
    gif.Play();
    EXPECT_FALSE(gif.IsPlaying()) << "a still picture is shown, not animated";
}

TEST_F(Animation, EachFrameStaysForItsOwnDelayAndTheAnimationLoops) {
    platform::FakeClock clock;
    CGifControl gif;
    Place(gif);
    ASSERT_TRUE(gif.Load(9001, "GIF"));
    gif.Play();
    Pump();
    EXPECT_EQ(Shown(), 0x0000FFu) << "frame 0, red";
    struct Step { int ms; unsigned frame; std::uint32_t colour; };
    // Frame 0 for 100 ms, frame 1 for 200 ms, frame 2 for 50 ms, then frame 0 again.
    for (const Step& s : {Step{90, 0, 0x0000FF}, Step{10, 1, 0x00FF00}, Step{190, 1, 0x00FF00}, Step{10, 2, 0xFF0000},
                          Step{40, 2, 0xFF0000}, Step{10, 0, 0x0000FF}, Step{100, 1, 0x00FF00}}) {
        Tick(clock, s.ms);
        EXPECT_EQ(gif.GetActiveFrame(), s.frame);
        EXPECT_EQ(Shown(), s.colour);
        guitest::SavePixels("gif_frame_" + std::to_string(s.frame), platform::CopySurface(main_.m_hWnd));
    }
}

TEST_F(Animation, StopHaltsTheTimerAndPlayStartsOverAtTheFirstFrame) {
    platform::FakeClock clock;
    CGifControl gif;
    Place(gif);
    ASSERT_TRUE(gif.Load(9001, "GIF"));
    gif.Play();
    // After 150 ms, frame 0 ended at 100, so frame 1 is up.
    Tick(clock, 150);
    EXPECT_EQ(gif.GetActiveFrame(), 1u);
    gif.Stop();
    gif.Stop();
    Tick(clock, 1000);
    EXPECT_EQ(gif.GetActiveFrame(), 1u) << "no timer after Stop; the frame stays";
    gif.Play();
    gif.Play();  // a second Play while playing changes nothing
    Pump();
    // Play restarts at frame 0 without any clock step.
    EXPECT_EQ(gif.GetActiveFrame(), 0u);
    Tick(clock, 100);
    EXPECT_EQ(gif.GetActiveFrame(), 1u) << "one timer: the first frame lasted exactly its delay";
}

TEST_F(Animation, TheBuiltInWaitingAnimation) {
    // Only the built-in table holds 6151; it has eight frames of 10 hundredths each.
    platform::SetResourceTable(previous_);
    CGifControl gif;
    ASSERT_TRUE(gif.Load(6151, "GIF"));
    EXPECT_EQ(gif.GetFrameCount(), 8u);
    EXPECT_EQ(gif.GetFrameDelays(), std::vector<unsigned>(8, 10));
}

}  // namespace
