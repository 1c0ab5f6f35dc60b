/*
 * Checks that PNG resources, looked up by id and type in a resource table the tests can swap,
 * decode into premultiplied pixels with the alpha in the top byte. The fixture builds small PNGs
 * with ImageMagick's convert, so that tool must be on the path. It installs a four-entry table,
 * and TearDown puts back the table that was in force before. A holder's Load replaces its m_pImage
 * on success and clears it on failure. Holders that load the same id from the same table share one
 * decoded bitmap, which lives while any holder points to it. DecodePicture is also tested directly
 * on raw bytes of many PNG layouts, and the built-in table's pictures are checked for their sizes.
 */
#include "ui/GdiPlusPngResource.h"

#include "platform/Resource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A 3 x 2 PNG made by ImageMagick: red, half-transparent green, transparent; then white, black, blue.
std::string MakePng(const testsupport::TempDir& dir) {
    // A non-zero exit from convert fails the test.
    const std::string path = (dir / "p.png").string();
    const std::string command =
        "convert -size 3x2 xc:none -fill '#ff0000' -draw 'point 0,0' -fill '#00ff0080' -draw 'point 1,0' "
        "-fill white -draw 'point 0,1' -fill black -draw 'point 1,1' -fill blue -draw 'point 2,1' PNG32:" + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return testsupport::ReadFile(path);
}

// A 2 x 5 opaque blue PNG, a second picture to load over the first.
std::string MakeSecondPng(const testsupport::TempDir& dir) {
    const std::string path = (dir / "second.png").string();
    EXPECT_EQ(std::system(("convert -size 2x5 xc:'#0000ff' PNG32:" + path).c_str()), 0);
    return testsupport::ReadFile(path);
}

class PngResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        png_ = MakePng(dir_);
        second_ = MakeSecondPng(dir_);
        // Id 1 is the 3 x 2 picture, id 2 is bytes that are no PNG, id 3 is the same picture's
        // bytes with length 0, and id 4 is the 2 x 5 picture. The entries point into png_, second_
        // and notPicture_, so those members must stay unchanged while the table is installed.
        table_[0] = {"PNG", 1, reinterpret_cast<const unsigned char*>(png_.data()), png_.size()};
        table_[1] = {"PNG", 2, reinterpret_cast<const unsigned char*>(notPicture_), sizeof notPicture_};
        table_[2] = {"PNG", 3, reinterpret_cast<const unsigned char*>(png_.data()), 0};
        table_[3] = {"PNG", 4, reinterpret_cast<const unsigned char*>(second_.data()), second_.size()};
        // Keeps the table that was in force before, for TearDown to put back.
        previous_ = platform::SetResourceTable(table_);
    }
    void TearDown() override { platform::SetResourceTable(previous_); }

    testsupport::TempDir dir_;
    std::string png_, second_;
    // Fifteen characters and the terminator fill the 16 bytes, and all of them are handed over as
    // id 2.
    const char notPicture_[16] = "not a picture..";
    platform::ResourceEntry table_[4]{};
    std::span<const platform::ResourceEntry> previous_;
};

TEST_F(PngResourceTest, DecodesIntoPremultipliedPixels) {
    CGdiPlusPngResource holder;
    ASSERT_TRUE(holder.Load(1, "PNG"));
    const Bitmap& b = *holder.m_pImage;
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.At(0, 0), 0xFFFF0000u);
    // 0x00FF00 at alpha 0x80 premultiplies to green 255 * 128 / 255 = 128, so the bytes read 80 00
    // 80 00.
    EXPECT_EQ(b.At(1, 0), 0x80008000u);  // green at alpha 128, premultiplied
    // A fully transparent pixel is all zero, because premultiplying sets its colour to 0.
    EXPECT_EQ(b.At(2, 0), 0x00000000u);
    EXPECT_EQ(b.At(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(b.At(1, 1), 0xFF000000u);
    EXPECT_EQ(b.At(2, 1), 0xFF0000FFu);
}

TEST_F(PngResourceTest, FailedLoadLeavesTheHolderEmpty) {
    // Each holder first loads id 1, so a failed load is shown clearing an image that is already
    // there. Id 2 is not a PNG, id 3 has no bytes, and id 99 is not in the table.
    for (unsigned id : {2u, 3u, 99u}) {
        CGdiPlusPngResource holder;
        ASSERT_TRUE(holder.Load(1, "PNG"));
        EXPECT_FALSE(holder.Load(id, "PNG")) << id;
        EXPECT_EQ(holder.m_pImage, nullptr) << id;
    }
    CGdiPlusPngResource holder;
    // Id 1 exists only under type PNG, so type GIF finds nothing.
    EXPECT_FALSE(holder.Load(1, "GIF"));
}

TEST_F(PngResourceTest, LoadingAgainReplacesThePicture) {
    CGdiPlusPngResource holder;
    ASSERT_TRUE(holder.Load(1, "PNG"));
    ASSERT_TRUE(holder.Load(4, "PNG"));
    ASSERT_NE(holder.m_pImage, nullptr);
    ASSERT_EQ(holder.m_pImage->width, 2);
    ASSERT_EQ(holder.m_pImage->height, 5);
    EXPECT_EQ(holder.m_pImage->At(1, 4), 0xFF0000FFu) << "the second picture, not the first";
    ASSERT_TRUE(holder.Load(1, "PNG"));
    EXPECT_EQ(holder.m_pImage->width, 3);
    EXPECT_EQ(holder.m_pImage->At(0, 0), 0xFFFF0000u);
    // Deleting through the base releases the picture (the leak checker of the sanitizer build sees it).
    std::unique_ptr<CGdiPlusPng> owned = std::make_unique<CGdiPlusPngResource>();
    static_cast<CGdiPlusPngResource*>(owned.get())->Load(1, "PNG");
    owned.reset();
}

TEST_F(PngResourceTest, HoldersOfOnePictureShareOneDecodedCopy) {
    auto first = std::make_unique<CGdiPlusPngResource>();
    CGdiPlusPngResource second, other;
    ASSERT_TRUE(first->Load(1, "PNG"));
    ASSERT_TRUE(second.Load(1, "PNG"));
    ASSERT_TRUE(other.Load(4, "PNG"));
    // Equal pointers show that id 1 was decoded once for both holders.
    EXPECT_EQ(first->m_pImage, second.m_pImage) << "the same picture is decoded once";
    EXPECT_NE(first->m_pImage, other.m_pImage);

    // The picture lives as long as a holder holds it, and goes with the last one.
    std::weak_ptr<const Bitmap> picture = first->m_pImage;
    first.reset();
    EXPECT_FALSE(picture.expired()) << "the second holder still draws it";
    // Reloading second drops the last reference to id 1's picture.
    ASSERT_TRUE(second.Load(4, "PNG"));
    EXPECT_TRUE(picture.expired()) << "no holder left: the decoded picture is released";
    // second now shares id 4's picture with other.
    EXPECT_EQ(second.m_pImage, other.m_pImage);
}

TEST_F(PngResourceTest, AnotherResourceTableHasItsOwnPictures) {
    CGdiPlusPngResource before;
    ASSERT_TRUE(before.Load(1, "PNG"));
    // Another table gives id 1 to the second picture: its holders see that one, not the one decoded before.
    platform::ResourceEntry renumbered = table_[3];
    renumbered.id = 1;
    const platform::ResourceEntry table[] = {renumbered};
    auto saved = platform::SetResourceTable(table);
    CGdiPlusPngResource after;
    ASSERT_TRUE(after.Load(1, "PNG"));
    // Restored before the checks; the pictures already held by before and after stay as they are.
    platform::SetResourceTable(saved);
    EXPECT_EQ(after.m_pImage->width, 2);
    EXPECT_EQ(before.m_pImage->width, 3);
}

// Every layout of PNG gives its samples as they are, premultiplied: palette (with a transparent
// entry), grey with and without alpha, RGB, 16 bits a sample with and without a stated gamma, and a
// stated gamma that is not sRGB's, which is not applied.
TEST(DecodePicture, EveryPngLayoutGivesItsSamplesAsTheyAre) {
    struct Case {
        const char* name;
        const char* convertArguments;  // 2 x 1 pixels
        std::uint32_t first, second;
    };
    // Expected values are premultiplied. A sample of 0x80 at alpha 0x80 gives 128 * 128 / 255 =
    // 64.25, stored as 0x40. 16-bit samples come down to 8 bits first, so #ff000080 gives red 0x80
    // at alpha 0x80.
    const Case cases[] = {
        {"palette", "xc:none -fill '#ff0000' -draw 'point 0,0' PNG8:", 0xFFFF0000u, 0x00000000u},
        {"grey", "xc:'#808080' -define png:color-type=0 -define png:bit-depth=8 PNG:", 0xFF808080u, 0xFF808080u},
        {"grey and alpha", "xc:'#80808080' -define png:color-type=4 -define png:bit-depth=8 PNG:", 0x80404040u,
         0x80404040u},
        {"rgb", "xc:'#0000ff' -define png:color-type=2 PNG:", 0xFF0000FFu, 0xFF0000FFu},
        {"16 bits", "xc:'#ff000080' PNG64:", 0x80800000u, 0x80800000u},
        {"16 bits, no gamma", "xc:'#80808080' -define png:exclude-chunks=gAMA,cHRM,sRGB PNG64:", 0x80404040u,
         0x80404040u},
        {"gamma 1.0", "xc:'#808080ff' -set gamma 1.0 -define png:include-chunk=gAMA PNG32:", 0xFF808080u,
         0xFF808080u},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = (dir / "layout.png").string();
        // Each argument string ends in an output format prefix, so the path is appended straight
        // after it.
        ASSERT_EQ(std::system(("convert -size 2x1 " + std::string(c.convertArguments) + path).c_str()), 0) << c.name;
        const std::string png = testsupport::ReadFile(path);
        std::unique_ptr<Bitmap> picture =
            DecodePicture({reinterpret_cast<const unsigned char*>(png.data()), png.size()});
        ASSERT_NE(picture, nullptr) << c.name;
        ASSERT_EQ(picture->width, 2) << c.name;
        EXPECT_EQ(picture->At(0, 0), c.first) << c.name;
        EXPECT_EQ(picture->At(1, 0), c.second) << c.name;
    }
}

TEST(BuiltInPictures, SkinPicturesHaveTheirSizes) {
    // Each built-in id with its width and height; 6075's 411 x 232 is the window size that the
    // message box tests expect.
    const std::pair<unsigned, std::pair<int, int>> sizes[] = {
        {6001, {1011, 726}}, {6096, {667, 52}}, {6075, {411, 232}}};
    for (const auto& [id, size] : sizes) {
        CGdiPlusPngResource holder;
        ASSERT_TRUE(holder.Load(id, "PNG")) << id;
        EXPECT_EQ(holder.m_pImage->width, size.first) << id;
        EXPECT_EQ(holder.m_pImage->height, size.second) << id;
    }
}

}  // namespace
