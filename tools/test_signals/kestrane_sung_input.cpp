// kestrane-sung-input: writes a short sung-like phrase as a mono 32-bit
// float WAV file, the input of the main job's renders. A harmonic voice with
// vowel-like formants sings three notes (A3, C#4, E4) with vibrato, each
// with an onset and a release, and a breath of noise between them.

#include "cli/option_numbers.h"
#include "cli/output_files.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Gain of a harmonic at hz under three vowel formants ("ah").
double formantGain(double hz)
{
    // Each row is a formant's centre in Hz, its width in Hz and its peak gain; each adds a
    // bell-shaped bump. A harmonic at 730 Hz gets 0.02 + 1 + 0.5/(1 + 3.27²) + 0.25/(1 + 10.06²) ≈
    // 1.065.
    const double formants[3][3] = {{730.0, 90.0, 1.0}, {1090.0, 110.0, 0.5}, {2440.0, 170.0, 0.25}};
    // This floor keeps harmonics far from every formant faintly audible.
    double gain = 0.02;
    for (const auto& f : formants) {
        const double d = (hz - f[0]) / f[1];
        gain += f[2] / (1.0 + d * d);
    }
    return gain;
}

std::vector<float> phrase(double rate)
{
    const double noteHz[3] = {220.0, 277.18, 329.63};
    const double noteSeconds = 0.9, gapSeconds = 0.15;
    // Three slots of note plus gap (1.05 s each) and a 0.3 s tail make 3.45 s, so 165600 samples
    // at 48000 Hz.
    const std::size_t length = std::size_t(rate * (3 * (noteSeconds + gapSeconds) + 0.3));
    std::vector<float> x(length, 0.0f);
    // A fixed seed makes the breath noise, and so the whole file, the same on every run at a given
    // rate.
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = double(i) / rate;
        // The clamp puts the tail in the third slot; there within runs past 0.9 s, so only breath
        // sounds.
        const int note = std::min(2, int(t / (noteSeconds + gapSeconds)));
        const double within = t - note * (noteSeconds + gapSeconds);
        double level = 0.0;
        // The level ramps up over 60 ms and down over the last 120 ms of a note, and stays 0 in
        // the gaps.
        if (within < noteSeconds)
            level = std::min(1.0, within / 0.06) * std::min(1.0, (noteSeconds - within) / 0.12);
        // Vibrato of 0.3 semitone at 5.5 Hz fades in over each note's first 0.3 s.
        const double f0 = noteHz[note] * std::exp2(0.3 / 12.0 * std::sin(2.0 * M_PI * 5.5 * t) * std::min(1.0, within / 0.3));
        phase += f0 / rate;
        // Summing phase rather than computing t * f0 keeps the wave continuous as f0 changes;
        // wrapping it to [0, 1) keeps its precision.
        phase -= std::floor(phase);
        double voice = 0.0;
        // Only harmonics below 5 kHz are summed: 22 of them at 220 Hz.
        for (int k = 1; k * f0 < 5000.0; ++k)
            voice += formantGain(k * f0) * std::sin(2.0 * M_PI * k * phase);
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the state give a value in [-0.5, 0.5), scaled to ±0.005.
        const double breath = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.01;
        x[i] = float(0.25 * level * voice + breath);
    }
    return x;
}

// The lowest byte comes first, as WAV requires.
void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t((v >> (8 * i)) & 0xff));
}

void putText(std::vector<std::uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The phrase as a 32-bit float WAV file.
std::vector<std::uint8_t> wavBytes(const std::vector<float>& x, std::uint32_t rate)
{
    std::vector<std::uint8_t> out;
    // RIFF's size counts the 36 header bytes after it plus the data.
    const std::uint32_t dataBytes = std::uint32_t(x.size() * 4);
    putText(out, "RIFF");
    put(out, 36 + dataBytes, 4);
    putText(out, "WAVEfmt ");
    put(out, 16, 4);
    put(out, 3, 2); // IEEE float
    put(out, 1, 2);
    put(out, rate, 4);
    // For one channel the byte rate is rate × 4 and each frame is 4 bytes.
    put(out, rate * 4, 4);
    put(out, 4, 2);
    put(out, 32, 2);
    putText(out, "data");
    put(out, dataBytes, 4);
    for (float v : x) {
        std::uint32_t bits;
        // The float's bit pattern is copied to an integer and written lowest byte first.
        std::memcpy(&bits, &v, 4);
        put(out, bits, 4);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: kestrane-sung-input OUT.wav RATE (the sample rate in Hz, 8000 .. 384000)\n"
                     "OUT.wav is written in place: a FIFO or a character device (/dev/null) as it is, a\n"
                     "link's file through the link; a folder, a socket or a block device is refused.\n";
        return 2;
    }
    long long rate = 0;
    try {
        rate = kestrane::tool::wholeNumber("RATE", argv[2], 8000, 384000);
    } catch (const std::exception& e) {
        // A bad RATE exits with 2, like a wrong argument count; a failed write exits with 1.
        std::cerr << "kestrane-sung-input: " << e.what() << "\n";
        return 2;
    }
    try {
        kestrane::tool::writeOutputFile({"", argv[1]}, wavBytes(phrase(double(rate)), std::uint32_t(rate)));
    } catch (const std::exception& e) {
        std::cerr << "kestrane-sung-input: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
