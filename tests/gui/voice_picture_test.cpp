// Voice pictures from the voice folder, their names, and the table rows that
// show both.
#include "gui_test_support.h"

#include "gui/language_setup.h"
#include "gui/look_and_feels.h"
#include "gui/voice_picture.h"
#include "gui/voice_table.h"
#include "platform/png_picture.h"
#include "plugin/shared_state/data_folder.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

juce::MemoryBlock pngOf(juce::Colour colour, int width = 30, int height = 16)
{
    juce::Image picture(juce::Image::RGB, width, height, false);
    picture.clear(picture.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(picture, out);
    return out.getMemoryBlock();
}

// A temporary system Library folder for one test.
struct VoicePictureTest : ::testing::Test {
    juce::TemporaryFile library;

    void SetUp() override
    {
        ASSERT_TRUE(library.getFile().createDirectory());
        setenv("KESTRANE_LIBRARY_FOLDER", library.getFile().getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        unsetenv("KESTRANE_LIBRARY_FOLDER");
        library.getFile().deleteRecursively();
    }

    static juce::File pictureOf(const juce::String& id)
    {
        return voiceFolder().getChildFile(id).getChildFile(gui::pictureFileName());
    }
    static void writePicture(const juce::String& id, const juce::MemoryBlock& bytes)
    {
        const auto file = pictureOf(id);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    }
    static juce::Image pictureFor(const std::string& id)
    {
        return gui::loadVoicePicture(*guitest::makeVoice(id, "Bank"));
    }
};

TEST_F(VoicePictureTest, EachBankReadsItsOwnFolderOnceAndMissingGivesNone)
{
    writePicture("RED", pngOf(juce::Colours::red));
    writePicture("GREEN", pngOf(juce::Colours::green));
    const auto red = pictureFor("RED");
    ASSERT_TRUE(red.isValid());
    EXPECT_EQ(red.getPixelAt(3, 3), juce::Colours::red);
    EXPECT_EQ(pictureFor("GREEN").getPixelAt(3, 3), juce::Colours::green);
    EXPECT_FALSE(pictureFor("NOPICTURE").isValid());
    EXPECT_FALSE(pictureFor("red").isValid()) << "folders are named exactly by the ID";

    EXPECT_EQ(gui::getVoiceDisplayName(*guitest::makeVoice("X", "ボイス 2")), juce::String::fromUTF8("ボイス 2"));
    EXPECT_EQ(gui::getVoiceDisplayName(*guitest::makeVoice("X", "")), "");
}

// A picture file is read and decoded once while it stays the same, however
// long its picture goes unused: JUCE's image cache lets go of a picture
// nobody holds 5 s after its last use (releaseUnusedImages does so at once),
// and the picture must not come back from the file then. A file that
// changes is read again.
TEST_F(VoicePictureTest, EachFileIsDecodedOnceUntilItChanges)
{
    const auto readsBefore = gui::voicePictureCacheStatus().fileReads;
    const auto reads = [&] { return gui::voicePictureCacheStatus().fileReads - readsBefore; };
    const auto colourOf = [](const char* id) { return pictureFor(id).getPixelAt(3, 3); };
    const auto idle = [] {
        juce::ImageCache::setCacheTimeout(0);
        juce::ImageCache::releaseUnusedImages();
    };

    writePicture("BANK", pngOf(juce::Colours::red, 1200, 648));
    writePicture("OTHER", pngOf(juce::Colours::green));
    for (int paint = 0; paint < 3; ++paint) {
        EXPECT_EQ(colourOf("BANK"), juce::Colours::red) << "paint " << paint;
        EXPECT_EQ(colourOf("OTHER"), juce::Colours::green) << "paint " << paint;
        idle();
    }
    EXPECT_EQ(reads(), 2u) << "each file read once";

    // Each change is seen on the next call, and read once.
    const struct {
        const char* change;
        std::function<void()> apply;
        juce::Colour colour;
    } changes[] = {
        {"another picture of the same size", [] { writePicture("BANK", pngOf(juce::Colours::blue, 1200, 648)); },
         juce::Colours::blue},
        {"the same bytes, modified later",
         [] { ASSERT_TRUE(pictureOf("BANK").setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::hours(1))); },
         juce::Colours::blue},
        {"broken", [] { writePicture("BANK", juce::MemoryBlock("broken", 6)); }, juce::Colours::transparentBlack},
        {"mended", [] { writePicture("BANK", pngOf(juce::Colours::white, 40, 20)); }, juce::Colours::white},
    };
    std::uint64_t expectedReads = 2;
    for (const auto& c : changes) {
        c.apply();
        ++expectedReads;
        for (int paint = 0; paint < 2; ++paint) {
            EXPECT_EQ(colourOf("BANK"), c.colour) << c.change;
            idle();
        }
        EXPECT_EQ(reads(), expectedReads) << c.change;
    }
    EXPECT_EQ(colourOf("OTHER"), juce::Colours::green);

    // A picture that is gone is no longer shown, nor kept.
    const auto kept = gui::voicePictureCacheStatus().entries;
    ASSERT_TRUE(pictureOf("BANK").deleteFile());
    EXPECT_FALSE(pictureFor("BANK").isValid());
    EXPECT_EQ(gui::voicePictureCacheStatus().entries, kept - 1);
    EXPECT_EQ(reads(), expectedReads);
}

// Two hundred banks with pictures larger than anything the windows draw:
// each is read once and kept at twice the picture box, 600 x 324 pixels of
// 4 bytes, so that the cache holds no more than 200 x 777,600 bytes.
TEST_F(VoicePictureTest, TwoHundredLargePicturesStayWithinTheirBound)
{
    constexpr int banks = 200;
    constexpr std::int64_t boundBytes = std::int64_t(2 * gui::pictureBoxWidth) * (2 * gui::pictureBoxHeight) * 4;
    const auto readsBefore = gui::voicePictureCacheStatus().fileReads;
    const auto png = pngOf(juce::Colours::orange, 660, 356);
    const auto idOf = [](int bank) { return "LARGE" + std::to_string(bank); };
    for (int bank = 0; bank < banks; ++bank)
        writePicture(idOf(bank), png);

    for (int paint = 0; paint < 2; ++paint) {
        for (int bank = 0; bank < banks; ++bank) {
            const auto picture = pictureFor(idOf(bank));
            ASSERT_TRUE(picture.isValid()) << bank;
            EXPECT_EQ(picture.getBounds(), juce::Rectangle<int>(0, 0, 600, 324)) << bank;
        }
        juce::ImageCache::setCacheTimeout(0);
        juce::ImageCache::releaseUnusedImages();
    }
    const auto status = gui::voicePictureCacheStatus();
    EXPECT_EQ(status.fileReads - readsBefore, std::uint64_t(banks));
    EXPECT_GE(status.entries, std::size_t(banks));
    EXPECT_LE(status.pixelBytes, std::int64_t(status.entries) * boundBytes);
}

TEST_F(VoicePictureTest, BadFilesGiveNoPicture)
{
    const auto good = pngOf(juce::Colours::red);
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    juce::MemoryBlock oversized(good);
    oversized.setSize(std::size_t(gui::maxPictureFileBytes) + 1, true);  // decodable, but too many bytes
    const struct {
        const char* id;
        juce::MemoryBlock bytes;
    } cases[] = {
        {"EMPTY", {}},
        {"TRUNCATED", truncated},
        {"GARBAGE", juce::MemoryBlock("not a picture at all", 20)},
        {"OVERSIZED", oversized},
        {"TOOWIDE", pngOf(juce::Colours::red, int(gui::maxPictureSide) + 1, 1)},
    };
    for (const auto& c : cases) {
        writePicture(c.id, c.bytes);
        EXPECT_FALSE(pictureFor(c.id).isValid()) << c.id;
    }
    EXPECT_TRUE(pictureFor("WIDEST_OK").isNull());
    writePicture("WIDEST_OK", pngOf(juce::Colours::red, int(gui::maxPictureSide), 1));
    EXPECT_TRUE(pictureFor("WIDEST_OK").isValid());

    // A refused file is not read again until it changes.
    writePicture("LATER", juce::MemoryBlock("broken", 6));
    EXPECT_FALSE(pictureFor("LATER").isValid());
    writePicture("LATER", good);
    EXPECT_TRUE(pictureFor("LATER").isValid());

    // IDs that would leave the voice folder name no folder.
    writePicture("X", good);
    ASSERT_TRUE(voiceFolder().getChildFile(gui::pictureFileName()).replaceWithData(good.getData(), good.getSize()));
    for (const char* id : {"", ".", "..", "X/..", "../Voice/X", "X\\Y"})
        EXPECT_FALSE(pictureFor(id).isValid()) << id;
}

// Only regular files are read: a FIFO would block the reader forever and a
// device would be read until memory runs out. Links are followed.
TEST_F(VoicePictureTest, OnlyRegularFilesAreRead)
{
    writePicture("GOOD", pngOf(juce::Colours::red));
    const auto place = [](const juce::String& id) {
        const auto file = pictureOf(id);
        EXPECT_TRUE(file.getParentDirectory().createDirectory());
        return file.getFullPathName();
    };
    ASSERT_EQ(mkfifo(place("FIFO").toRawUTF8(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", place("ZERO").toRawUTF8()), 0);
    ASSERT_EQ(symlink(voiceFolder().getChildFile("GOOD").getFullPathName().toRawUTF8(), place("FOLDER").toRawUTF8()),
              0);
    ASSERT_EQ(symlink(pictureOf("GOOD").getFullPathName().toRawUTF8(), place("LINK").toRawUTF8()), 0);

    for (const char* id : {"FIFO", "ZERO", "FOLDER"}) {
        EXPECT_FALSE(pictureFor(id).isValid()) << id;
        EXPECT_FALSE(pictureFor(id).isValid()) << id << ", asked again";
    }
    const auto linked = pictureFor("LINK");
    ASSERT_TRUE(linked.isValid());
    EXPECT_EQ(linked.getPixelAt(3, 3), juce::Colours::red);
}

// Pictures larger than anything the windows draw (the window's picture box
// of 300 x 162, the table's cell of 96.3 x 52) are kept at most twice the
// picture box in each direction, so that many large pictures cost little
// memory; their proportions and colours stay.
TEST_F(VoicePictureTest, LargePicturesAreKeptNoLargerThanTheyAreDrawn)
{
    constexpr int side = 2048;
    constexpr int banks = 8;
    constexpr std::int64_t boxPixels = std::int64_t(2 * 300) * (2 * 162);
    const struct {
        int width, height;
    } shapes[] = {{side, side}, {side, side / 2}, {side / 4, side}};
    for (const auto& shape : shapes) {
        // Quarters in four colours, so that a picture squeezed, shifted or
        // mirrored shows it.
        juce::Image large(juce::Image::RGB, shape.width, shape.height, false);
        const juce::Colour quarters[] = {juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                         juce::Colours::white};
        for (int q = 0; q < 4; ++q)
            large.clear({q % 2 * shape.width / 2, q / 2 * shape.height / 2, shape.width / 2, shape.height / 2},
                        quarters[q]);
        juce::MemoryOutputStream png;
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(large, png));
        ASSERT_LE(std::int64_t(png.getDataSize()), gui::maxPictureFileBytes);

        std::vector<juce::Image> held;
        std::int64_t heldPixels = 0;
        for (int bank = 0; bank < banks; ++bank) {
            const juce::String id = juce::String(shape.width) + "x" + juce::String(shape.height) + "_"
                + juce::String(bank);
            writePicture(id, png.getMemoryBlock());
            held.push_back(pictureFor(id.toStdString()));
            const auto& picture = held.back();
            ASSERT_TRUE(picture.isValid()) << id;
            heldPixels += std::int64_t(picture.getWidth()) * picture.getHeight();
            EXPECT_NEAR(double(picture.getWidth()) / picture.getHeight(), double(shape.width) / shape.height, 0.01)
                << id;
            // Served from the cache afterwards, without a new decode.
            EXPECT_EQ(pictureFor(id.toStdString()).getPixelData(), picture.getPixelData()) << id;
            for (int q = 0; q < 4; ++q)
                EXPECT_EQ(picture.getPixelAt((q % 2 * 2 + 1) * picture.getWidth() / 4,
                                             (q / 2 * 2 + 1) * picture.getHeight() / 4),
                          quarters[q])
                    << id << " quarter " << q;
        }
        EXPECT_LE(heldPixels, banks * boxPixels) << shape.width << " x " << shape.height;
    }
}

TEST(PngPicture, DecodesWholeFilesAndRefusesEveryCutOrDamagedOne)
{
    using kestrane::platform::decodePngPicture;
    juce::Image source(juce::Image::ARGB, 5, 3, true);
    source.setPixelAt(1, 2, juce::Colour(0x80ff0000));
    source.setPixelAt(4, 0, juce::Colour(0xff10a040));
    juce::MemoryOutputStream out;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(source, out));
    const auto png = out.getMemoryBlock();

    const auto decoded = decodePngPicture(png.getData(), png.getSize(), 5);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->height, 3u);
    const auto rgba = [&](int x, int y) {
        const auto* p = decoded->pixels.data() + 4 * (y * 5 + x);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(rgba(4, 0), (std::vector<int>{0x10, 0xa0, 0x40, 0xff}));
    EXPECT_EQ(rgba(1, 2)[3], 0x80);
    EXPECT_EQ(rgba(0, 0)[3], 0);

    EXPECT_FALSE(decodePngPicture(png.getData(), png.getSize(), 4)) << "wider than allowed";
    // Cut anywhere before the closing 12-byte IEND chunk, pixels are missing.
    for (std::size_t length = 0; length < png.getSize() - 12; ++length)
        EXPECT_FALSE(decodePngPicture(png.getData(), length, 5)) << "cut to " << length << " bytes";
    // Any damaged byte after the signature is caught by a chunk checksum
    // or the decoder; none may crash.
    for (std::size_t at = 8; at < png.getSize(); ++at) {
        juce::MemoryBlock damaged(png);
        static_cast<char*>(damaged.getData())[at] ^= 0x5a;
        decodePngPicture(damaged.getData(), damaged.getSize(), 5);
    }
    EXPECT_FALSE(decodePngPicture(nullptr, 100, 5));

    // Other formats are not read: a JPEG stored under the picture's name.
    juce::MemoryOutputStream jpeg;
    ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(source, jpeg));
    EXPECT_FALSE(decodePngPicture(jpeg.getData(), jpeg.getDataSize(), 5));
}

TEST_F(VoicePictureTest, TableRowsShowPictureAndName)
{
    gui::installLanguage(gui::Language::English);
    writePicture("WITHPICTURE", pngOf(juce::Colour(0xffd08040), 600, 324));
    gui::CustomLookAndFeel look;
    gui::VoiceTableListBoxModel table;
    table.setLookAndFeel(&look);
    table.setSize(380, 24 + 3 * 70);
    table.setVoices(guitest::makeVoiceList({{"WITHPICTURE", "Bank with a picture"},
                                            {"NOPICTURE", "Bank without one"},
                                            {"LONG", "A bank whose name is far too long for its cell"}}));
    table.selectVoiceById("NOPICTURE");
    guitest::pumpMessages(50);
    const auto picture = guitest::snapshot(table);
    table.setLookAndFeel(nullptr);
    EXPECT_TRUE(guitest::matchesGolden(picture, "voice_table"));

    // Sorted: the long name (row 0), the bank with a picture (row 1, y 94 to
    // 164), the selected one without (row 2, y 164 to 234).
    EXPECT_EQ(table.getVoices().getVoice(1)->getComponentId(), std::wstring(L"WITHPICTURE"));
    // The picture stretched into (13, 8, 96.3, 52) of its row.
    EXPECT_EQ(picture.getPixelAt(60, 94 + 34), juce::Colour(0xffd08040));
    EXPECT_EQ(picture.getPixelAt(60, 94 + 4), juce::Colour(0xff32323e));
    // Selected and without a picture: only the row colour there.
    EXPECT_EQ(picture.getPixelAt(60, 164 + 34), juce::Colour(0xff73b2d9));
    // Names start at x 130; a name too long for its cell ends in an ellipsis
    // before the cell's edge.
    EXPECT_EQ(guitest::inkPixels(picture.getClippedImage({110, 164, 19, 69}), juce::Colour(0xff73b2d9), 8), 0);
    EXPECT_GT(guitest::inkPixels(picture.getClippedImage({130, 164, 100, 69}), juce::Colour(0xff73b2d9)), 50);
    const int edge = table.getTable().getHeader().getColumnWidth(1) - 1;
    EXPECT_EQ(edge, 379) << "the column stretches to the table's width";
    EXPECT_EQ(guitest::inkPixels(picture.getClippedImage({edge, 24, 1, 69}), juce::Colour(0xff32323e), 8), 69)
        << "the cell's right edge line";
    EXPECT_EQ(picture.getPixelAt(edge, 30), look.findColour(juce::ListBox::backgroundColourId));
}

} // namespace
