// A video-compressor driver for the tests: it stores frames unchanged, in
// the BI_RGB form it takes, so that a reader can compare every decoded
// picture with what went in. It is registered in the test prefix under four
// codes, each taking one form only: "vidc.mvrt" 32-bit pixels, "vidc.mvr3"
// 24-bit, "vidc.mvr5" 16-bit 5-5-5 and "vidc.mvr8" 8-bit with a colour
// table of 1 to 256 colours, which its frames carry on. Like compressors
// that have a largest picture, it refuses pictures wider than 2048 pixels.
#include <windows.h>
#include <vfw.h>

#include <cstring>

namespace {

constexpr LONG WIDEST = 2048;

// The codes and the bits a pixel each takes.
const struct {
    char code[5];
    WORD bits;
} CODES[] = {{"mvrt", 32}, {"mvr3", 24}, {"mvr5", 16}, {"mvr8", 8}};

// An open driver's id is the bits a pixel its code takes.
WORD bits_of_code(DWORD fourcc) {
    for (const auto& c : CODES) {
        bool same = true;
        for (int i = 0; i < 4; i++) {
            char letter = static_cast<char>(fourcc >> 8 * i);
            if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
            same = same && letter == c.code[i];
        }
        if (same) return c.bits;
    }
    return 0;
}

DWORD code_of_bits(DWORD_PTR bits) {
    for (const auto& c : CODES)
        if (c.bits == bits) return mmioFOURCC(c.code[0], c.code[1], c.code[2], c.code[3]);
    return 0;
}

DWORD colours_of(const BITMAPINFOHEADER* in) { return in->biBitCount == 8 ? in->biClrUsed : 0; }

bool takes(DWORD_PTR bits, const BITMAPINFOHEADER* in) {
    return in && in->biCompression == BI_RGB && in->biBitCount == bits && in->biPlanes == 1 && in->biWidth > 0 &&
           in->biWidth <= WIDEST && in->biHeight != 0 && (bits != 8 || (in->biClrUsed >= 1 && in->biClrUsed <= 256));
}

DWORD frame_bytes(const BITMAPINFOHEADER* in) {
    LONG h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
    const DWORD row = (static_cast<DWORD>(in->biWidth) * in->biBitCount + 31) / 32 * 4;
    return row * static_cast<DWORD>(h);
}

LRESULT get_info(DWORD_PTR bits, ICINFO* info, LPARAM size) {
    if (!info || size < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
    memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = code_of_bits(bits);
    info->dwFlags = VIDCF_QUALITY;
    info->dwVersion = 1;
    info->dwVersionICM = ICVERSION;
    for (int i = 0; i < 4; i++) info->szName[i] = static_cast<WCHAR>(info->fccHandler >> 8 * i & 0xFF);
    lstrcpyW(info->szDescription, L"stored frames, for tests");
    return sizeof *info;
}

LRESULT compress(DWORD_PTR bits, const ICCOMPRESS* c) {
    if (!takes(bits, c->lpbiInput)) return ICERR_BADFORMAT;
    DWORD bytes = frame_bytes(c->lpbiInput);
    memcpy(c->lpOutput, c->lpInput, bytes);
    c->lpbiOutput->biSizeImage = bytes;
    if (c->lpdwFlags) *c->lpdwFlags = AVIIF_KEYFRAME;
    if (c->lpckid) *c->lpckid = 0;
    return ICERR_OK;
}

// The output format is the input's, with its colour table.
LRESULT get_format(DWORD_PTR bits, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    if (!takes(bits, in)) return ICERR_BADFORMAT;
    const DWORD table = 4 * colours_of(in);
    if (!out) return sizeof(BITMAPINFOHEADER) + table;
    *out = *in;
    out->biSize = sizeof *out;
    out->biSizeImage = frame_bytes(in);
    out->biClrUsed = colours_of(in);
    memcpy(reinterpret_cast<BYTE*>(out) + sizeof *out, reinterpret_cast<const BYTE*>(in) + in->biSize, table);
    return ICERR_OK;
}

}  // namespace

// The driver's one entry, which the compressor manager calls.
extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2);

extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2) {
    const BITMAPINFOHEADER* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN: {
        ICOPEN* open = reinterpret_cast<ICOPEN*>(p2);
        if (!open) return 32;
        if (open->fccType != ICTYPE_VIDEO) return 0;
        const WORD bits = bits_of_code(open->fccHandler);
        open->dwError = bits ? ICERR_OK : ICERR_UNSUPPORTED;
        return bits;
    }
    case DRV_QUERYCONFIGURE:
        return 0;
    case ICM_GETINFO:
        return get_info(id, reinterpret_cast<ICINFO*>(p1), p2);
    case ICM_COMPRESS_QUERY:
        return takes(id, in) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT:
        return get_format(id, in, reinterpret_cast<BITMAPINFOHEADER*>(p2));
    case ICM_COMPRESS_GET_SIZE:
        return takes(id, in) ? frame_bytes(in) : 0;
    case ICM_COMPRESS_BEGIN:
        return takes(id, in) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS:
        return compress(id, reinterpret_cast<ICCOMPRESS*>(p1));
    case ICM_COMPRESS_END:
    case ICM_COMPRESS_FRAMES_INFO:
        return ICERR_OK;
    case ICM_GETDEFAULTQUALITY:
        if (p1) *reinterpret_cast<DWORD*>(p1) = 10000;
        return ICERR_OK;
    default:
        return message < DRV_USER ? DefDriverProc(id, nullptr, message, p1, p2) : ICERR_UNSUPPORTED;
    }
}
