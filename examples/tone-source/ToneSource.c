/*
 * AVPlugin_ToneSource.dll: a test-tone audio source, written in plain C with
 * nothing but AVPluginSdk.h.
 *
 * The module offers one plugin, "Test Tone", which generates a sine wave as
 * interleaved 16-bit PCM. It allows one instance at a time (no
 * AVPF_MULTI_INSTANCE): it stands for the single reference signal of a host's
 * audio graph, so a second one would only hide a mistake in the host.
 *
 * Instance handle: a pointer to the instance's ToneState.
 *
 * Create(host, param)
 *   param: the sample rate in Hz; 0 means 48000. The tone starts at 1000 Hz,
 *   amplitude 8192, mono.
 * Method1(h, frequency)            set the tone frequency in Hz (1 to half the sample rate)
 * Method2(h, amplitude)            set the peak amplitude (0 to 32767)
 * Method3(h, sampleRate, channels) set the format: rate 8000 to 192000 Hz, 1 or 2 channels;
 *                                  restarts the wave at phase 0
 * Method4, Method5                 not used
 * Method6(h, unused)               restart the wave at phase 0
 * Method7(h, buffer, bufferBytes, frameCount, framesWritten)
 *   Writes frameCount frames (one 16-bit sample per channel each) into
 *   buffer, which holds bufferBytes bytes, continuing the wave where the
 *   previous call stopped. framesWritten, when not null, points to a 32-bit
 *   value that receives the number of frames written. Returns 0, or 1 when
 *   buffer is null or too small (nothing is written then).
 * Method8(h, sampleRate, channels, frequency)
 *   Each argument, when not null, points to a 32-bit value that receives the
 *   current setting. Returns 0.
 * Method9                          not supported (returns 1)
 * Destroy(h)                       frees the instance
 *
 * The setters return 0 for a value they accept and 1 for one they refuse,
 * keeping the old setting; the manager does not pass these results on.
 */
#include "AVPluginManager/AVPluginSdk.h"

#include <math.h>
#include <stdlib.h>

#define TONE_TYPE_AUDIO_SOURCE 0x43525341u /* 'ASRC' in memory order */

/* {6A1F3C52-8E0B-4D0A-9B7E-21C4F1D0A001} */
static const GUID kToneId = {0x6A1F3C52, 0x8E0B, 0x4D0A, {0x9B, 0x7E, 0x21, 0xC4, 0xF1, 0xD0, 0xA0, 0x01}};

typedef struct ToneState {
    DWORD sampleRate;
    DWORD channels;
    DWORD frequency;
    DWORD amplitude;
    double phase; /* radians, kept in [0, 2*pi) */
} ToneState;

static const double kTwoPi = 6.283185307179586;

static ToneState *StateOf(AVPluginHandle h) { return (ToneState *)h; }

static AVPluginHandle AVPLUGIN_CALL ToneCreate(IUnknown *host, AVPluginArg param) {
    ToneState *state;
    (void)host;
    if (param != 0 && (param < 8000 || param > 192000)) return 0;
    state = (ToneState *)calloc(1, sizeof(*state));
    if (state == NULL) return 0;
    state->sampleRate = param != 0 ? (DWORD)param : 48000;
    state->channels = 1;
    state->frequency = 1000;
    state->amplitude = 8192;
    return (AVPluginHandle)state;
}

static LONG AVPLUGIN_CALL ToneSetFrequency(AVPluginHandle h, AVPluginArg frequency) {
    ToneState *state = StateOf(h);
    if (frequency < 1 || frequency > state->sampleRate / 2) return 1;
    state->frequency = (DWORD)frequency;
    return 0;
}

static LONG AVPLUGIN_CALL ToneSetAmplitude(AVPluginHandle h, AVPluginArg amplitude) {
    if (amplitude > 32767) return 1;
    StateOf(h)->amplitude = (DWORD)amplitude;
    return 0;
}

static LONG AVPLUGIN_CALL ToneSetFormat(AVPluginHandle h, AVPluginArg sampleRate, AVPluginArg channels) {
    ToneState *state = StateOf(h);
    if (sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > 2) return 1;
    state->sampleRate = (DWORD)sampleRate;
    state->channels = (DWORD)channels;
    if (state->frequency > state->sampleRate / 2) state->frequency = state->sampleRate / 2;
    state->phase = 0.0;
    return 0;
}

static LONG AVPLUGIN_CALL ToneRestart(AVPluginHandle h, AVPluginArg unused) {
    (void)unused;
    StateOf(h)->phase = 0.0;
    return 0;
}

static LONG AVPLUGIN_CALL ToneRender(AVPluginHandle h, AVPluginArg buffer, AVPluginArg bufferBytes,
                                     AVPluginArg frameCount, AVPluginArg framesWritten) {
    ToneState *state = StateOf(h);
    short *out = (short *)buffer;
    double step = kTwoPi * (double)state->frequency / (double)state->sampleRate;
    AVPluginArg frame;
    DWORD channel;
    if (out == NULL || frameCount > bufferBytes / (state->channels * sizeof(short))) return 1;
    for (frame = 0; frame < frameCount; ++frame) {
        short sample = (short)lrint((double)state->amplitude * sin(state->phase));
        for (channel = 0; channel < state->channels; ++channel) *out++ = sample;
        state->phase += step;
        if (state->phase >= kTwoPi) state->phase -= kTwoPi;
    }
    if (framesWritten != 0) *(LONG *)framesWritten = (LONG)frameCount;
    return 0;
}

static LONG AVPLUGIN_CALL ToneGetFormat(AVPluginHandle h, AVPluginArg sampleRate, AVPluginArg channels,
                                        AVPluginArg frequency) {
    ToneState *state = StateOf(h);
    if (sampleRate != 0) *(DWORD *)sampleRate = state->sampleRate;
    if (channels != 0) *(DWORD *)channels = state->channels;
    if (frequency != 0) *(DWORD *)frequency = state->frequency;
    return 0;
}

static LONG AVPLUGIN_CALL ToneDestroy(AVPluginHandle h) {
    free(StateOf(h));
    return 0;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetCount(LONG *pCount) {
    *pCount = 1;
    return S_OK;
}

AVPLUGIN_EXPORT HRESULT AVPLUGIN_CALL ZKAVPluginGetInfo(LONG index, AVPluginInfo *pInfo) {
    if (index != 0) return E_INVALIDARG;
    AVPluginDescribe(pInfo, &kToneId, TONE_TYPE_AUDIO_SOURCE, 0, L"Test Tone");
    AVPluginSetDefaults(pInfo);
    pInfo->pfnCreate = ToneCreate;
    pInfo->pfnMethod1 = ToneSetFrequency;
    pInfo->pfnMethod2 = ToneSetAmplitude;
    pInfo->pfnMethod3 = ToneSetFormat;
    pInfo->pfnMethod6 = ToneRestart;
    pInfo->pfnMethod7 = ToneRender;
    pInfo->pfnMethod8 = ToneGetFormat;
    pInfo->pfnDestroy = ToneDestroy;
    return S_OK;
}
