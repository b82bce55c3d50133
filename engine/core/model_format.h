// Every constant of the model format: the container magics and keystream
// words, the salt of computed keys, and every fixed member key and value key.
// The engine's readers and the model-file writer include this one header.
//
// Each fixed key was derived once from its name (MD5 of "kestrane.format/"
// followed by the name) and is frozen here as a literal: the values are part of
// the format and must never change.
#pragma once

#include "core/hashed_keys.h"

namespace kestrane::format {

// Leading four bytes of a scrambled container; all five are read alike.
inline constexpr char containerMagics[5][5] = {"QPNV", "QPIT", "QTBR", "QTMB", "QTMG"};
// readModelContainer returns empty text below this size; for a scrambled file it skips this many
// bytes and reads the seed from offsets 12..15. The value must therefore stay at least 16 and be
// the same for reader and writer.
inline constexpr std::size_t containerHeaderSize = 16;

// State words y, z, w of the container keystream (x is the header's seed word).
inline constexpr u32 keystreamY = 0xac59ad40u;
// Together with keystreamY and keystreamW, this fixed word makes the keystream depend only on the
// header's seed word. Changing any of the three changes every scrambled body, so existing files
// could no longer be read.
inline constexpr u32 keystreamZ = 0x732c7212u;
// w is the word that next() folds the seed into first, so it directly shapes the very first
// keystream word.
inline constexpr u32 keystreamW = 0xea772444u;

// Appended to a parameter name before hashing it into a computed key.
inline constexpr char keySalt[] = "q!7u;Wb^4n8x=6h~5Lm:Kv*-";

// X(name, w0, w1, w2, w3) for every fixed key and value key.
#define KESTRANE_FIXED_KEYS(X) \
    X(actNameLeaky, 0xf45b4506, 0x90245153, 0x0ebb45a1, 0x5802bad6) \
    X(actNameNone, 0x961a42ad, 0xf73c61c6, 0xc0d41106, 0x8997f706) \
    X(actNameTanh, 0x88d43d67, 0x2b306363, 0xc79afece, 0xbbfa656d) \
    X(keyAnalysisFeatures, 0xf8e17b09, 0x94327b4f, 0x97ec25f7, 0xa617e25b) \
    X(keyAnalysisRange, 0x14bbedb9, 0x8b5c9c9f, 0x98ab194a, 0xd818c3d5) \
    X(keyAperiodicityMode, 0x6d093284, 0xe5980950, 0x54109d3e, 0x4ee965a8) \
    X(keyAuxBands, 0x0465e230, 0x639164af, 0xc53c2707, 0xc195a01f) \
    X(keyBandCount, 0xb57a1c54, 0x3025690f, 0x8a2a5843, 0x9c14f189) \
    X(keyBandNoiseLevels, 0xd9b41b00, 0x39be635d, 0x2a083e3b, 0xbecac5f4) \
    X(keyChannels, 0x04da99d2, 0x44624330, 0x47d13069, 0x1b72f8af) \
    X(keyCondProjectionFlag, 0x7c5cb96d, 0x6f1bfdab, 0xe2a6c927, 0x9b40a7ef) \
    X(keyCondProjection, 0xe920a340, 0xcfd56a7d, 0x4653e719, 0xac47db36) \
    X(keyCondWidth, 0xfe0e85a5, 0xfb52aee3, 0x39570b28, 0x4825aaf9) \
    X(keyContextFrames, 0xeaa4756b, 0xe8a2a516, 0x1ad1d0b8, 0xef60febf) \
    X(keyControlInputCount, 0x72aa8eeb, 0x1e8a9221, 0x7e5f5cfd, 0x09b2c01e) \
    X(keyCubicEnvelope, 0xb7f34ea7, 0x0ed4b8e5, 0x6dd2dc3b, 0x1429dabf) \
    X(keyCubicNoiseBands, 0x90e69163, 0x4d2e8eda, 0x29760e9f, 0x9f65b0e2) \
    X(keyDeltaKernel, 0xa3cca786, 0x2b37a56a, 0x90d09056, 0xf0d54852) \
    X(keyDeltaScale, 0xe5c1ccda, 0x23c9d661, 0xaa44b8b9, 0x0a1af982) \
    X(keyDilations, 0x23a42f13, 0xd51e573b, 0x0b6170e5, 0x4ed31051) \
    X(keyDurationTable, 0x4d47204c, 0x9e873573, 0x119365bd, 0x413995cc) \
    X(keyEmbeddingCount, 0xce1ace3d, 0xa33fa838, 0x25cd4f08, 0xdb66b38d) \
    X(keyEmbeddingTable, 0x6d7a7bdb, 0x1f35275e, 0xec13ac25, 0x4cc1bfb4) \
    X(keyEmbeddingWidth, 0xab53a52a, 0x86e57108, 0xda10eaca, 0x04f85c3f) \
    X(keyEncoderNetwork, 0xa93db815, 0x2b5332c6, 0xaaff646a, 0xa70deb0a) \
    X(keyEnvelopeBands, 0x49d5e0e3, 0x54343c28, 0x5156c6d6, 0x6c98ceaf) \
    X(keyEnvelopeHighHz, 0x663a6889, 0xdedfb3f2, 0xf94ba9a8, 0x1c3d90c4) \
    X(keyEnvelopeLowHz, 0xb765630d, 0x48ae162c, 0x5bbe0a4a, 0x38bc24ab) \
    X(keyEstimatorFeatureList, 0x386b8c7e, 0x0b13488e, 0x05ed38e9, 0x825ff19c) \
    X(keyEstimatorFeature, 0x30b0b7f7, 0x1a591ea4, 0xb4ddbfd2, 0x620517de) \
    X(keyEstimatorNetwork, 0xd55bafc9, 0x876d2c03, 0xb27a3659, 0x4b83b16e) \
    X(keyEstimatorRanges, 0xad445cd7, 0xd8f38f46, 0xbdec87fd, 0x34f3ff46) \
    X(keyExpressionInput, 0x4165c51a, 0x142a4466, 0x2f51e797, 0xe41f41d4) \
    X(keyExternalFeedback, 0xde894e80, 0xd1002040, 0xba018a81, 0x688b5b89) \
    X(keyExtraEnvelopeSets, 0x6808c4e5, 0x70f50c46, 0x0171fa39, 0x59e29fb6) \
    X(keyExtraFlag, 0xb51d1d8b, 0x30204cdb, 0x65261dbe, 0x614a0757) \
    X(keyExtraSection, 0x390e2c7d, 0x42c283fa, 0x86eca6f7, 0x12e5a36f) \
    X(keyFftLength, 0x61714a26, 0x759dbdf3, 0x601945f3, 0x42aea49a) \
    X(keyFinalLayers, 0x004b6528, 0x8f59111d, 0xbce0b8ae, 0xcc6f2cfa) \
    X(keyFloorDb, 0x29a93dca, 0xdf258405, 0xd6ce1204, 0x43a48a64) \
    X(keyFramesPerStep, 0xfdee6b6d, 0xa71e22c4, 0xc27ef044, 0xdaa27b23) \
    X(keyHarmonicDensityOffset, 0x76c4f0dc, 0xa052c9e8, 0xa4e92c7d, 0x6b1e98a6) \
    X(keyHarmonicWidth, 0x0fdef598, 0x0ae4d9a4, 0x987be845, 0x93bf6b7d) \
    X(keyHeadActivation, 0xa7986db6, 0x9090b1bb, 0x06bbcce0, 0x17d0aad6) \
    X(keyHeadDepth, 0x7a5a993f, 0x1f5f0024, 0xb1ba6425, 0xa1ae61f0) \
    X(keyHeadLayer, 0xd6a59d04, 0xc0cb6fb4, 0x1731f923, 0xa3643ade) \
    X(keyHeadLayout, 0x6d8d5efe, 0x6fbbb054, 0xa21d6bb4, 0xc3868e2a) \
    X(keyHeadWidth, 0x3194aada, 0x21e12e7a, 0x8c7c16ce, 0x6c81b65e) \
    X(keyHeads, 0xef7d39d9, 0x75bc0ed7, 0xcb0684d2, 0xd1da4cc2) \
    X(keyHiddenSize, 0x3d3d7aa2, 0x47096b47, 0x3f4c1679, 0x94c97fce) \
    X(keyHighHz, 0xe2c3cde2, 0xfa84d4e5, 0xa2556c19, 0xb377de06) \
    X(keyHopSize, 0x841e86df, 0xd843b927, 0x3a045a74, 0x778fd805) \
    X(keyIndexTable, 0xded2339c, 0x999d0861, 0x1084c0ad, 0x6fa1ba88) \
    X(keyInputCount, 0xa3fca190, 0x8d53f485, 0x5c585aef, 0x94b1e3a9) \
    X(keyInputLayer, 0x6a1538a2, 0xf1adaeb5, 0xf40dd25b, 0x65d1e384) \
    X(keyInputSize, 0x4742fc02, 0x699ecbc3, 0x9d3b1c78, 0x12d90fef) \
    X(keyInputTaps, 0x3dd7dac0, 0x581aa77a, 0x9bc84c26, 0x2fc394cb) \
    X(keyKernelSize, 0x4da24f5f, 0x47f78ea6, 0x40ed9505, 0xd118948f) \
    X(keyLayerBias, 0xece0f0b1, 0x10429277, 0x7bd7573a, 0x1f0f4d1f) \
    X(keyLayerCond, 0xb383ffc2, 0x9be7cf2e, 0xab841750, 0x020e5b98) \
    X(keyLayerConv, 0x98a0dcc6, 0x4424f3c6, 0x1e281ec0, 0x9a960043) \
    X(keyLayerOut, 0x9c05b19f, 0x9a484a32, 0x731ddee0, 0xfa81796e) \
    X(keyLayerWeights, 0x91e96124, 0x7fe834ea, 0x72297f9c, 0x17549b4f) \
    X(keyLayers, 0x22a5046a, 0x022b983e, 0x32b1f8ba, 0xfde9367a) \
    X(keyLeadFrames, 0x261e3b09, 0x79d4a5d4, 0xa3c90b5f, 0xe5d94731) \
    X(keyLowHz, 0x4ddbc256, 0x210ccb22, 0xbe4cd8ad, 0x2e14da1f) \
    X(keyMetadata, 0xcc915f06, 0xcbb3dea5, 0x48bad7bb, 0x37eee52a) \
    X(keyModelConfig, 0xee0d640d, 0x881a5fd0, 0xf6395883, 0x8212e049) \
    X(keyNameIdTable, 0x0d3f69ac, 0xf301fcdb, 0x3de7eb15, 0x390c4591) \
    X(keyNetKind, 0xc45e5817, 0xf686d8c9, 0x211edabf, 0x94fd9ed3) \
    X(keyNetworkDims, 0xba1a767b, 0x5a603199, 0x982dc329, 0x37990cf0) \
    X(keyNetworkSectionB, 0x70f4c2b6, 0x93d7f701, 0xe96f37b7, 0x9d393fa8) \
    X(keyNetworkSectionC, 0x294e18db, 0xf2af7863, 0x67719b4c, 0xc0f9b818) \
    X(keyNetworkSectionD, 0x077337b5, 0xb201aaf3, 0xf2616041, 0x7a455a57) \
    X(keyNoiseAmount, 0xab0d5e94, 0xe97a36b4, 0x77c8342e, 0xd3ec7dfe) \
    X(keyNoiseBands, 0x4328f9d6, 0x20908d15, 0x1653d8de, 0xc58296ca) \
    X(keyNoiseFftDisabled, 0x13baedb7, 0xa81b422f, 0x41c62e30, 0x12732955) \
    X(keyNoiseFftSize, 0xce4e5405, 0xe8b8f3a2, 0x4c18d5f6, 0xa1e1d7b4) \
    X(keyNoiseIterations, 0x0ed8b654, 0x493fe456, 0xd1871c7b, 0x04ce58a1) \
    X(keyNoiseLength, 0xec1eafaf, 0xc43f9571, 0x379a7a6f, 0xbb2c9e62) \
    X(keyNoiseLowCut, 0x2544b933, 0x9f727afd, 0xfe75e3a7, 0xafa1a1c4) \
    X(keyOutputActivation, 0x535d4834, 0x0cb1a856, 0xf587c69f, 0xfad7e957) \
    X(keyOutputBias, 0x32fcea21, 0xced31efc, 0x80ce9d49, 0xa6b21a68) \
    X(keyOutputSize, 0x3e431392, 0x7027f67d, 0x261a710e, 0x964228cf) \
    X(keyOutputWeight, 0xcef7f8ac, 0x47c9e601, 0x620966cf, 0xe62a02c0) \
    X(keyPeriodicSource, 0x056b4dfc, 0x7d2084e8, 0x769c4f55, 0x3b1cca26) \
    X(keyPhaseInput, 0x2c8d6d3e, 0x90acf7e9, 0x25a1bc07, 0x73967a76) \
    X(keyPhaseMode, 0xf9266ec5, 0xe67c4ce5, 0xfd5e6a6d, 0x9499b704) \
    X(keyPitchHighCents, 0x3544ac82, 0x2fc26279, 0x57e9a70b, 0xf07933a0) \
    X(keyPitchLowCents, 0xf149ff6c, 0xe9aad117, 0xba142e86, 0x0201871f) \
    X(keyPitchModeA, 0xb01da467, 0xa9394e37, 0x52b1dfbc, 0x4fea289c) \
    X(keyPitchModeB, 0xd4478a6b, 0x6b93b029, 0x991fe48c, 0x70b0ecc4) \
    X(keyPitchScaledAmplitude, 0x52398cd2, 0xb8a9d5e7, 0xe78cdc9e, 0x4272be8a) \
    X(keyPowerSpectrum, 0x6636e301, 0x82353a5b, 0xc01276e9, 0x3a20adbc) \
    X(keyReferenceCountA, 0xdfd8e8d8, 0x6b0fe8ff, 0x755a466a, 0x37fbc4a7) \
    X(keyReferenceCountB, 0x515f970a, 0xad996b1b, 0xf8580276, 0x9162ff9e) \
    X(keyReservedChoice, 0x8a139d42, 0xbbec75a9, 0x92cfbe10, 0xa82ccb79) \
    X(keyReservedCount, 0x8cd7457e, 0x78c06be0, 0x754606cf, 0xecbaf4cc) \
    X(keyReservedFlag, 0xec0afb61, 0x846afb82, 0xbd0ae12e, 0x9e9c0c95) \
    X(keyReservedHighFrequency, 0x1ec51768, 0x31867f0d, 0x0260dd39, 0x86c6313d) \
    X(keyReservedIndex, 0x05d524ab, 0x21780cdf, 0xc6fb0ff1, 0xab914e27) \
    X(keyReservedLevel, 0xd8c438d4, 0xf100593e, 0x9f7e4239, 0x35fea24b) \
    X(keyReservedLowFrequency, 0xc9f8023e, 0x7b07de54, 0x7ec62dce, 0xe2ecb09d) \
    X(keyReservedNumber, 0xb12b3853, 0xa119e360, 0xa135e34c, 0x8770218e) \
    X(keyReservedRatio, 0xeb29e45e, 0x64e3d7b8, 0x143d538f, 0x5d0be09f) \
    X(keyReservedSize, 0x15876e10, 0x84e161ac, 0xd762f155, 0xe88cd8cf) \
    X(keyReservedWidth, 0x7ba4efc6, 0x3c6a6b88, 0xe5a8bbdf, 0x5788a976) \
    X(keySampleRate, 0x1f3b4eb3, 0x32d1a026, 0x4607dbe9, 0xd9ea84e6) \
    X(keyScoreAlternateLayout, 0x98c0a4db, 0xd4e23a80, 0xc32ef92b, 0x27530fe7) \
    X(keyScoreContextAfter, 0x3bf38364, 0x03f984fc, 0x8582f324, 0x091217a1) \
    X(keyScoreContextBefore, 0x7a9c482e, 0x74071388, 0x0877b801, 0xa864c388) \
    X(keyScoreDurationHigh, 0x601ddd0a, 0xcd21d4d9, 0x5b6cbe78, 0x37472b8f) \
    X(keyScoreDurationLow, 0xfb71f720, 0x1df450d7, 0x56ff565a, 0x30623485) \
    X(keyScoreExtraInputs, 0xcd5106af, 0xab4c56b6, 0xe6b8bcea, 0xbdddb1bd) \
    X(keyScoreFlagC, 0x5be5f26a, 0xc731510a, 0x89fc3bc6, 0x6e156c11) \
    X(keyScoreItemFlagInputs, 0x306f401f, 0x17ca560f, 0xed42179c, 0x88970318) \
    X(keySecondSynthesisNetwork, 0xcd217814, 0xe1f0eb9f, 0x0b3112e3, 0xb6212569) \
    X(keySecondWarpAlpha, 0x122d1641, 0x279b55f6, 0xe6005b49, 0x958d7809) \
    X(keySigmoidFeatures, 0xeebd2fae, 0x4461e119, 0x9af304a0, 0x9da10ab2) \
    X(keySkipActivation, 0xef5cf23e, 0xe5fbc3df, 0x6bfd1d71, 0x6def7270) \
    X(keySkipWidth, 0xa9803de8, 0x0a5cd493, 0xe73f2c82, 0x97387241) \
    X(keyStreamRangeA, 0x28f9853e, 0xace58a4c, 0xdd59ec0a, 0x15cccbf2) \
    X(keyStreamRangeB, 0x85fdee14, 0xcaa3abf9, 0x484ffb28, 0x896bc873) \
    X(keySynthesisFeatures, 0xdfe07d3f, 0xecd183e0, 0xe9ca5fa1, 0x2a88f0db) \
    X(keySynthesisNetwork, 0xb3e991fb, 0x3faef8ad, 0xa834a410, 0x03ff2953) \
    X(keySynthesisRanges, 0xfc815846, 0x8cb36d95, 0x7a54e818, 0x29e39026) \
    X(keyTaps, 0x3c96043c, 0x70ebd5da, 0x1fa60e1d, 0x1590748b) \
    X(keyUnscaledNoise, 0x75525d11, 0xa7c28a7e, 0xf2a3f574, 0x412a465b) \
    X(keyVocoderKind, 0x8f5d741f, 0x9e758118, 0xe6665683, 0x9727383a) \
    X(keyWarpAlpha, 0x04e6cc6d, 0xdb2d0adc, 0xf3d9b723, 0xd6b346ba) \
    X(keyWarpCoefficient, 0xc923893f, 0x60661e5f, 0x480650c5, 0xd7264cb5) \
    X(keyWindowLength, 0xdff62e84, 0xbf32700a, 0x40c344d9, 0x55df2ac4) \
    X(keyWindowShape, 0x9330bd86, 0x7141c053, 0xc58c071a, 0xaaa69819) \
    X(keyWindowSplit, 0xb4cab59a, 0x5f6ed2f0, 0xac894da8, 0xf95d4c8e) \
    X(interpolationCubic, 0x9a56b2df, 0x9e7aa4da, 0xe3c6d1d2, 0xaf7bb829) \
    X(kindNameCausal, 0xf78e74e6, 0x989ceccd, 0xf1f42c3c, 0xe6298aae) \
    X(kindNameCentred, 0x71837138, 0xf8765a88, 0x30ba751d, 0xbc9db901) \
    X(periodicSourceValue0, 0x3d590db6, 0x98eb5380, 0x0864dab3, 0xf26b1c10) \
    X(periodicSourceValue1, 0xc8fafb47, 0x7a74e938, 0xee48960f, 0xe7953a7b) \
    X(periodicSourceValue2, 0x9fb1c64c, 0xb1343ddd, 0x832f0f46, 0x4c21a09b) \
    X(periodicSourceValue3, 0xc3d78243, 0x17a2ca27, 0x88d6bd75, 0x1b7c9273) \
    X(reservedChoiceValue1, 0x6020b237, 0x6901be3d, 0x3012e3c5, 0xef80da8d) \
    X(valueBlackmanNuttall, 0x0f5cd842, 0x3599f54e, 0x1e101b63, 0x4c747dc0) \
    X(valueChoice0, 0xd95a4b7d, 0x87a7ee8c, 0x40b644e7, 0xde4e1b76) \
    X(valueChoice1, 0x61e4b28a, 0x549d35d2, 0xc79fa27f, 0x20809229) \
    X(valueChoice2, 0x270c3ee6, 0xe8a8968f, 0x7c8e513b, 0xab08ab43) \
    X(valueHann, 0xad08b563, 0xc8eba84e, 0x83b147b6, 0xec3c0d13) \
    X(valueRectangular, 0xbd39a1ca, 0x5dbc625f, 0x45bdc5f3, 0x69ccf619) \
    X(valueVocoder1, 0x79640d87, 0x1dc6d78b, 0x42d7d3a0, 0xd89f52a8) \
    X(valueVocoder2a, 0xc8224d60, 0x0fe33020, 0x77bb586c, 0x3650fe59) \
    X(valueVocoder2b, 0xf96e8c0d, 0xd2a723c6, 0x294305f6, 0x00f9299b) \
    X(valueVocoder2c, 0xaa91c1f5, 0xe55e230b, 0x6150a9e2, 0x6bfcbd13)

// The pitch voice model's own members (its configuration object, its pitch
// part and its streaming network).
#define KESTRANE_PITCH_MODEL_KEYS(X) \
    X(keyMarkConditioning, 0x7817f40b, 0x312a4461, 0xc411c82d, 0x63467b81) \
    X(keyNoteOnInput, 0x90daebe2, 0xc0a2e61a, 0xf7ad5cc0, 0x7808a4ac) \
    X(keyNotePitchConditioning, 0x7cc92c38, 0x080fbc68, 0xb7bd3f44, 0x8119fdd3) \
    X(keyPitchBinCount, 0x6264616a, 0x57c06402, 0x4698fde3, 0x35232333) \
    X(keyPitchExtraA, 0x94f94bb5, 0x66baa30a, 0x6407fb95, 0x0fa7a018) \
    X(keyPitchExtraB, 0x09a1844e, 0x485a50c9, 0x9c2b27ad, 0x27041ae1) \
    X(keyPitchExtraC, 0xd5c3dca5, 0x7dff0a2a, 0xca3028a6, 0xa0a62ac4) \
    X(keyPitchExtraFlag, 0xc2b3ac89, 0x43d80132, 0xc4536af1, 0x1e4780c6) \
    X(keyPitchExtraNumber, 0x31d3787d, 0x6d532cf4, 0xd3d829db, 0x98477916) \
    X(keyPitchExtraOption, 0x26d90f1d, 0x1f5c15aa, 0x863b13af, 0xa308a16c) \
    X(keyPitchHiddenBias, 0xcf6ec668, 0x9b611cde, 0x919fe468, 0x83962709) \
    X(keyPitchHiddenWeights, 0x55413960, 0x55830237, 0x23209a21, 0x2c32b330) \
    X(keyPitchHiddenWidth, 0x53701383, 0xd6ba349a, 0x84195db4, 0x23180188) \
    X(keyPitchNetwork, 0x6c58a793, 0x77fd493e, 0xdbc7f390, 0x48da78de) \
    X(keyPitchOutputBias, 0xb4b0dc9a, 0xbabf399d, 0x0236d8a3, 0x6283026c) \
    X(keyPitchOutputWeights, 0x18bdc57d, 0xf500715a, 0x9544585d, 0x7caae820) \
    X(keyPitchOutputWidth, 0x967cbbae, 0x7f38de64, 0x68f268cd, 0xb488e8ce) \
    X(keyPitchSection, 0x8c6ad728, 0xcf4f863e, 0x95e75081, 0xec370ca8) \
    X(keyPredictionCount, 0x4b7a61ac, 0x261112a3, 0xbfea7be9, 0xa48ec505) \
    X(keySequenceModel, 0xd326d4fd, 0x80914eba, 0x537d85c6, 0xff3d27ec) \
    X(keySlopeSpan, 0xe305e757, 0x209315eb, 0xd8ba9ca9, 0x50a6678b) \
    X(keyStreamNetwork, 0x9f0b8ff7, 0x40c2aa16, 0xfe66b7c8, 0x1340a0cb) \
    X(keyZeroConditioning, 0x642565aa, 0xcacac9c0, 0xabf0e4a6, 0x0a0908d0)

// Expands each X entry into a constexpr KeyDigest named after the entry, holding the entry's four
// words in order. Both lists go through this same macro, so every name must be unique across the
// two lists.
#define KESTRANE_DECLARE_FIXED_KEY(name, a, b, c, d) inline constexpr KeyDigest name{a, b, c, d};
// Fixed keys and pitch-model keys become constants in kestrane::format. Readers compare keyText of
// these constants against member names and string values.
KESTRANE_FIXED_KEYS(KESTRANE_DECLARE_FIXED_KEY)
KESTRANE_PITCH_MODEL_KEYS(KESTRANE_DECLARE_FIXED_KEY)
#undef KESTRANE_DECLARE_FIXED_KEY

// Readable name of each fixed key, for the model-file writer and diagnostics.
struct NamedKey {
    // The entry's identifier exactly as spelled in the list, produced by stringizing with #name,
    // for example "keyHopSize".
    const char* name;
    // The same four words as the like-named constant, so searching by digest finds the readable
    // name.
    KeyDigest key;
};

// Built from the same X lists as the constants, so the array always matches the declared keys one
// to one and in list order.
#define KESTRANE_NAME_FIXED_KEY(name, a, b, c, d) NamedKey{#name, KeyDigest{a, b, c, d}},
// Fixed keys come first, then the pitch-model keys. The array holds one entry per X line and has
// no terminator, so it is sized by its element count.
inline constexpr NamedKey fixedKeyNames[] = {KESTRANE_FIXED_KEYS(KESTRANE_NAME_FIXED_KEY)
                                                KESTRANE_PITCH_MODEL_KEYS(KESTRANE_NAME_FIXED_KEY)};
#undef KESTRANE_NAME_FIXED_KEY

} // namespace kestrane::format
