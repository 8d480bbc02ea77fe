/*
 * AVPlugin_PcmFilters.dll: two 16-bit PCM filters in one module, written in
 * C++ against AVPluginSdk.h. Both allow any number of instances
 * (AVPF_MULTI_INSTANCE): a host puts one on every channel strip it needs.
 *
 * Samples are signed 16-bit values; a filter does not care about the number
 * of channels, so sample counts count every sample of every channel.
 * Instance handle: a pointer to the instance's state object.
 *
 * "PCM Gain", index 0: multiplies every sample by a gain and saturates.
 *   Create(host, param)   param: the starting gain in thousandths; 0 means 1000 (unity)
 *   Method1(h, gain)      set the gain in thousandths, 0 (silence) to 16000 (x16)
 *   Method2..Method6      not used
 *   Method7(h, input, output, sampleCount, clipped)
 *       Reads sampleCount samples from input and writes the scaled samples to
 *       output; the two may be the same buffer. clipped, when not null,
 *       points to a 32-bit value that receives how many samples had to be
 *       saturated. Returns 0, or 1 when input or output is null.
 *   Method8(h, gain, totalClipped, unused)
 *       gain and totalClipped, when not null, point to 32-bit values that
 *       receive the gain and the number of samples saturated since Create.
 *   Method9               not supported (returns 1)
 *
 * "PCM Peak Meter", index 1: measures the peak magnitude of what passes.
 *   Create(host, param)   param is not used
 *   Method6(h, unused)    clear the held peak
 *   Method7(h, buffer, sampleCount, peak, unused)
 *       Measures sampleCount samples of buffer, which it does not change.
 *       peak, when not null, receives the largest magnitude in this buffer
 *       (0 to 32768). Returns 0, or 1 when buffer is null.
 *   Method8(h, heldPeak, samplesMeasured, unused)
 *       heldPeak receives the largest magnitude since Create or the last
 *       Method6; samplesMeasured the number of samples measured since Create.
 *   Method1..Method5      not used;  Method9 not supported (returns 1)
 *
 * Both: Destroy(h) frees the instance.
 */
#include "AVPluginManager/AVPluginSdk.h"

#include <cstdint>
#include <new>

namespace {

constexpr DWORD kTypeAudioFilter = 0x544C4641u;  // 'AFLT' in memory order
constexpr AVPluginArg kUnityGain = 1000;
constexpr AVPluginArg kMaxGain = 16000;

// {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A002}
constexpr GUID kGainId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x02}};
// {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A003}
constexpr GUID kMeterId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x03}};

template <typename T>
T* StateOf(AVPluginHandle h) {
    return reinterpret_cast<T*>(h);
}

template <typename T>
void Store(AVPluginArg target, T value) {
    if (target != 0) *reinterpret_cast<T*>(target) = value;
}

struct GainState {
    AVPluginArg gain = kUnityGain;
    DWORD totalClipped = 0;
};

AVPluginHandle AVPLUGIN_CALL GainCreate(IUnknown*, AVPluginArg param) {
    if (param > kMaxGain) return 0;
    GainState* state = new (std::nothrow) GainState;
    if (state == nullptr) return 0;
    state->gain = param != 0 ? param : kUnityGain;
    return reinterpret_cast<AVPluginHandle>(state);
}

LONG AVPLUGIN_CALL GainSet(AVPluginHandle h, AVPluginArg gain) {
    if (gain > kMaxGain) return 1;
    StateOf<GainState>(h)->gain = gain;
    return 0;
}

LONG AVPLUGIN_CALL GainProcess(AVPluginHandle h, AVPluginArg input, AVPluginArg output, AVPluginArg sampleCount,
                               AVPluginArg clipped) {
    GainState* state = StateOf<GainState>(h);
    const int16_t* in = reinterpret_cast<const int16_t*>(input);
    int16_t* out = reinterpret_cast<int16_t*>(output);
    if (in == nullptr || out == nullptr) return 1;
    DWORD clippedHere = 0;
    for (AVPluginArg i = 0; i < sampleCount; ++i) {
        int32_t scaled = static_cast<int32_t>(in[i]) * static_cast<int32_t>(state->gain) / 1000;
        if (scaled > INT16_MAX || scaled < INT16_MIN) {
            scaled = scaled > 0 ? INT16_MAX : INT16_MIN;
            ++clippedHere;
        }
        out[i] = static_cast<int16_t>(scaled);
    }
    state->totalClipped += clippedHere;
    Store<DWORD>(clipped, clippedHere);
    return 0;
}

LONG AVPLUGIN_CALL GainQuery(AVPluginHandle h, AVPluginArg gain, AVPluginArg totalClipped, AVPluginArg) {
    GainState* state = StateOf<GainState>(h);
    Store<DWORD>(gain, static_cast<DWORD>(state->gain));
    Store<DWORD>(totalClipped, state->totalClipped);
    return 0;
}

LONG AVPLUGIN_CALL GainDestroy(AVPluginHandle h) {
    delete StateOf<GainState>(h);
    return 0;
}

struct MeterState {
    DWORD heldPeak = 0;
    DWORD samplesMeasured = 0;
};

AVPluginHandle AVPLUGIN_CALL MeterCreate(IUnknown*, AVPluginArg) {
    return reinterpret_cast<AVPluginHandle>(new (std::nothrow) MeterState);
}

LONG AVPLUGIN_CALL MeterClear(AVPluginHandle h, AVPluginArg) {
    StateOf<MeterState>(h)->heldPeak = 0;
    return 0;
}

LONG AVPLUGIN_CALL MeterMeasure(AVPluginHandle h, AVPluginArg buffer, AVPluginArg sampleCount, AVPluginArg peak,
                                AVPluginArg) {
    MeterState* state = StateOf<MeterState>(h);
    const int16_t* samples = reinterpret_cast<const int16_t*>(buffer);
    if (samples == nullptr) return 1;
    DWORD peakHere = 0;
    for (AVPluginArg i = 0; i < sampleCount; ++i) {
        int32_t value = samples[i];
        DWORD magnitude = static_cast<DWORD>(value < 0 ? -value : value);
        if (magnitude > peakHere) peakHere = magnitude;
    }
    if (peakHere > state->heldPeak) state->heldPeak = peakHere;
    state->samplesMeasured += static_cast<DWORD>(sampleCount);
    Store<DWORD>(peak, peakHere);
    return 0;
}

LONG AVPLUGIN_CALL MeterQuery(AVPluginHandle h, AVPluginArg heldPeak, AVPluginArg samplesMeasured, AVPluginArg) {
    MeterState* state = StateOf<MeterState>(h);
    Store<DWORD>(heldPeak, state->heldPeak);
    Store<DWORD>(samplesMeasured, state->samplesMeasured);
    return 0;
}

LONG AVPLUGIN_CALL MeterDestroy(AVPluginHandle h) {
    delete StateOf<MeterState>(h);
    return 0;
}

}  // namespace

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG* pCount) {
    *pCount = 2;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo* pInfo) {
    switch (index) {
        case 0:
            AVPluginDescribe(pInfo, &kGainId, kTypeAudioFilter, AVPF_MULTI_INSTANCE, L"PCM Gain");
            AVPluginSetDefaults(pInfo);
            pInfo->pfnCreate = GainCreate;
            pInfo->pfnMethod1 = GainSet;
            pInfo->pfnMethod7 = GainProcess;
            pInfo->pfnMethod8 = GainQuery;
            pInfo->pfnDestroy = GainDestroy;
            return S_OK;
        case 1:
            AVPluginDescribe(pInfo, &kMeterId, kTypeAudioFilter, AVPF_MULTI_INSTANCE, L"PCM Peak Meter");
            AVPluginSetDefaults(pInfo);
            pInfo->pfnCreate = MeterCreate;
            pInfo->pfnMethod6 = MeterClear;
            pInfo->pfnMethod7 = MeterMeasure;
            pInfo->pfnMethod8 = MeterQuery;
            pInfo->pfnDestroy = MeterDestroy;
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}
