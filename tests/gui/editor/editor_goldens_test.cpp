// The whole window with one voice bank and its picture, levels on the
// meters and one clip light lit, against goldens in English and Japanese.
#include "editor_test_support.h"

namespace kestrane::test {
namespace {

class EditorGoldenTest : public EditorTest {
protected:
    juce::Image windowPicture(const char* language, const std::wstring& bankName)
    {
        ::setenv("LANGUAGE", language, 1);
        controller->addVoice(L"DEMO", bankName);
        controller->currentId = L"DEMO";
        writeVoicePicture(L"DEMO", juce::Colour(0xff2a4d69));
        processor->inputLevelDb = -18.0f;
        processor->outputLevelDb = -33.0f;
        processor->inputClipped = true;
        auto& e = openEditor();
        tickMeters();
        pumpMessages(50);
        return guitest::snapshot(e);
    }
};

TEST_F(EditorGoldenTest, WindowInEnglish)
{
    EXPECT_TRUE(guitest::matchesGolden(windowPicture("en_US.UTF-8", L"Demo Voice"), "editor_window_english"));
}

TEST_F(EditorGoldenTest, WindowInJapanese)
{
    EXPECT_TRUE(guitest::matchesGolden(windowPicture("ja_JP.UTF-8", L"\u30c7\u30e2\u30dc\u30a4\u30b9"),
                                       "editor_window_japanese"));
}

} // namespace
} // namespace kestrane::test
