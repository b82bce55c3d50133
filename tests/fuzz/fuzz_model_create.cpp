// Any bytes as a conversion voice model file and as a shared analysis model
// file, through the exported functions: each create gives a model that every
// query reads safely, or null; never a crash, overread or leak.

#include "kestrane_engine.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    if (ConversionVoiceModel* voice = Func_47a12a73(data, int32_t(size))) {
        ConversionModelInfo info;
        Func_34c88d60(voice, &info);
        char text[16];
        double number = 0;
        for (const char* name : {"Title", "Name", "Version", ""}) {
            for (int32_t index = -1; index < 3; ++index) {
                const MetadataQuery query{name, index};
                const int32_t bytes = Func_b8d5dd29(voice, &query);
                MetadataBuffer io{bytes == 8 ? static_cast<void*>(&number) : text, bytes == 8 ? 8 : int32_t(sizeof text)};
                Func_e7f8fafc(voice, &query, &io);
            }
        }
        for (uint32_t id = 0; id < info.singerCount + 1 && id < 8; ++id) {
            if (Func_31c06042(voice, id) >= 0)
                Func_3be9b737(voice, int32_t(id), text, int32_t(sizeof text));
        }
        Func_2c6cd280(voice);
    }
    Func_a1214ffe(Func_4e22ccf5(data, int32_t(size)));
    return 0;
}
