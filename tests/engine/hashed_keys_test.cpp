/*
 * Checks key digests and their text form. MD5 is tested against known digests, and key text must
 * be eight lowercase hex digits per word whatever the stream flags or process locale. Also covered
 * are layer parameter names, computed keys, distinct fixed keys with case-exact lookup, and JSON
 * number conversions that refuse values outside int32 or float range. Only the locale test changes
 * process state, and its guard restores that state when the test ends.
 */
#include "core/hashed_keys.h"
#include "core/json_access.h"
#include "core/model_format.h"
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <set>
#include <sstream>

using namespace kestrane;

TEST(HashedKeys, Md5MatchesTheRfcSuite)
{
    // Each input is paired with its expected lowercase hex digest; the last two inputs need more
    // than one 64-byte block once padded.
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The input is streamed after a failure so the failing vector is named.
    for (const auto& [input, digest] : suite)
        EXPECT_EQ(keyText(md5Digest(input)), digest) << input;
    // The length is measured up to the first zero byte.
    EXPECT_EQ(md5Digest("abc\0def"), md5Digest("abc"));
}

TEST(HashedKeys, TextFormIsEightLowercaseDigitsPerWord)
{
    std::ostringstream out;
    // Uppercase and hex are set first, so the expected text shows that writeKeyDigest writes
    // lowercase, zero-padded words whatever flags the caller left.
    out << std::uppercase << std::hex;
    // Words such as 0x1 and 0xABCDEF are padded to eight digits each, and the four words appear in
    // order.
    writeKeyDigest(out, KeyDigest{0x1u, 0xABCDEFu, 0x0fffffffu, 0xdeadbeefu});
    EXPECT_EQ(out.str(), "0000000100abcdef0fffffffdeadbeef");
    // Writing 255 afterwards must still use the caller's uppercase hex, so the 32 key digits are
    // followed by FF.
    out << 255;
    EXPECT_EQ(out.str().substr(32), "FF") << "the stream's own flags are restored";
}

namespace {

// Digit grouping after every digit, as some hosts set process-wide.
struct GroupEveryDigit : std::numpunct<char> {
    // A separator after every single digit makes any locale-aware number output visibly differ
    // from plain digits.
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\1"; }
};

class GlobalLocale {
public:
    // std::locale::global returns the previous global locale, which is kept so the destructor can
    // put it back; copying is deleted so it is restored once.
    explicit GlobalLocale(const std::locale& l) : previous_(std::locale::global(l)) {}
    ~GlobalLocale() { std::locale::global(previous_); }
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

private:
    std::locale previous_;
};

} // namespace

// Key texts and models do not depend on the locale a host sets.
TEST(HashedKeys, KeyTextsIgnoreTheProcessLocale)
{
    const KeyDigest key{0xee0d6a1bu, 0x00000001u, 0xffffffffu, 0x12345678u};
    const std::vector<u8> voice = test::voiceModelBytes(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const std::vector<u8> analysis = test::analysisModelBytes(writer::analysisModelPreset(writer::ModelSize::tiny, 2));
    // The locale owns the new facet; the guard keeps it global for the key texts and model loads
    // below and restores the old one when the test ends.
    const GlobalLocale grouping(std::locale(std::locale::classic(), new GroupEveryDigit));
    EXPECT_EQ(keyText(key), "ee0d6a1b00000001ffffffff12345678");
    std::ostringstream out;
    writeKeyDigest(out, key);
    EXPECT_EQ(out.str(), "ee0d6a1b00000001ffffffff12345678");
    EXPECT_NE(test::createVoiceModel(voice), nullptr);
    EXPECT_NE(test::createAnalysisModel(analysis), nullptr);
}

TEST(HashedKeys, LayerParamNamesAndComputedKeys)
{
    // A reverse flag of 1 appends _reverse after the layer index; 0 gives just prefix, suffix and
    // index.
    EXPECT_EQ(makeLayerParamName("rnn", ".weight_ih_l", 10, 1), "rnn.weight_ih_l10_reverse");
    EXPECT_EQ(makeLayerParamName("rnn", ".bias_hh_l", 10, 0), "rnn.bias_hh_l10");
    // A computed key is the MD5 text of the name with a fixed suffix appended.
    EXPECT_EQ(computedKeyText("rnn.weight_ih_l0"), keyText(md5Digest("rnn.weight_ih_l0q!7u;Wb^4n8x=6h~5Lm:Kv*-")));
    EXPECT_EQ(buildFixedKeyString(), keyText(format::keyOutputSize));
}

TEST(HashedKeys, FixedKeysAreDistinctAndLookupIsExact)
{
    std::set<std::string> texts;
    // insert reports false on a repeat, so a duplicate fixed key fails with its name.
    for (const auto& named : format::fixedKeyNames)
        EXPECT_TRUE(texts.insert(keyText(named.key)).second) << named.name;

    picojson::object object;
    std::string upper = keyText(format::keyHopSize);
    for (char& c : upper)
        c = char(std::toupper(c));
    object[upper] = picojson::value(1.0);
    // Lookup compares the exact lowercase text, so an uppercased copy of the key is not found.
    EXPECT_EQ(findMember(object, format::keyHopSize), nullptr);
    object[keyText(format::keyHopSize)] = picojson::value(2.0);
    // Once the exact text is present, requireMember finds it and its value 2.0 comes back.
    EXPECT_EQ(asNumber(requireMember(object, format::keyHopSize)), 2.0);
}

TEST(JsonAccess, NumberConversionsRefuseWhatDoesNotFit)
{
    // Conversion truncates toward zero: 2.9 gives 2, -2.9 gives -2, and values just inside the
    // int32 range truncate into it.
    EXPECT_EQ(toInt32(2.9), 2);
    EXPECT_EQ(toInt32(-2.9), -2);
    EXPECT_EQ(toInt32(2147483647.9), 2147483647);
    EXPECT_EQ(toInt32(-2147483648.9), -2147483647 - 1);
    // Anything whose truncation leaves int32 throws, e.g. 2147483648 or -2147483649.
    for (double bad : {2147483648.0, -2147483649.0, 1e300, -1e300})
        EXPECT_THROW(toInt32(bad), std::runtime_error) << bad;
    EXPECT_EQ(toFloat32(0.1), 0.1f);
    // What rounds to the largest float is that float; only what rounds to
    // infinity is refused (from half an ulp beyond it).
    constexpr f32 largest = std::numeric_limits<f32>::max();
    const struct {
        double number;
        f32 expected;
    } fits[] = {{3.4028235e38, largest}, {-3.4028235e38, -largest}, {0x1.fffffefffffffp127, largest}, {double(largest), largest}};
    for (const auto& c : fits)
        EXPECT_EQ(toFloat32(c.number), c.expected) << c.number;
    // 0x1.ffffffp127 is exactly halfway, and ties-to-even sends it to infinity because the largest
    // float's mantissa is odd, so it is refused, like infinity and NaN.
    for (double bad : {0x1.ffffffp127, -0x1.ffffffp127, 3.4028236e38, 1e39, double(INFINITY), double(NAN)})
        EXPECT_THROW(toFloat32(bad), std::runtime_error) << bad;
    picojson::value parsed;
    // parse returns an empty error string on success; the parsed number must still convert to the
    // largest float.
    ASSERT_TRUE(picojson::parse(parsed, "3.4028235e38").empty());
    EXPECT_EQ(toFloat32(asNumber(parsed)), largest);
}
