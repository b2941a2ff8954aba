// A video-compressor driver for the tests: it takes 32-bit BI_RGB frames
// and stores them unchanged, as 32-bit BI_RGB frames, so that a reader can
// compare every decoded picture with what went in. Like compressors that
// have a largest picture, it refuses pictures wider than 2048 pixels. It is
// registered in the test prefix as "vidc.mvrt".
#include <windows.h>
#include <vfw.h>

#include <cstring>

namespace {

constexpr DWORD TEST_FOURCC = mmioFOURCC('m', 'v', 'r', 't');

constexpr LONG WIDEST = 2048;

bool takes(const BITMAPINFOHEADER* in) {
    return in && in->biCompression == BI_RGB && in->biBitCount == 32 && in->biPlanes == 1 && in->biWidth > 0 &&
           in->biWidth <= WIDEST && in->biHeight != 0;
}

DWORD frame_bytes(const BITMAPINFOHEADER* in) {
    LONG h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
    return static_cast<DWORD>(in->biWidth) * static_cast<DWORD>(h) * 4;
}

LRESULT get_info(ICINFO* info, LPARAM size) {
    if (!info || size < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
    memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = TEST_FOURCC;
    info->dwFlags = VIDCF_QUALITY;
    info->dwVersion = 1;
    info->dwVersionICM = ICVERSION;
    lstrcpyW(info->szName, L"mvrt");
    lstrcpyW(info->szDescription, L"stored 32-bit frames, for tests");
    return sizeof *info;
}

LRESULT compress(const ICCOMPRESS* c) {
    if (!takes(c->lpbiInput)) return ICERR_BADFORMAT;
    DWORD bytes = frame_bytes(c->lpbiInput);
    memcpy(c->lpOutput, c->lpInput, bytes);
    c->lpbiOutput->biSizeImage = bytes;
    if (c->lpdwFlags) *c->lpdwFlags = AVIIF_KEYFRAME;
    if (c->lpckid) *c->lpckid = 0;
    return ICERR_OK;
}

}  // namespace

// The driver's one entry, which the compressor manager calls.
extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2);

extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2) {
    (void)id;
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN: {
        ICOPEN* open = reinterpret_cast<ICOPEN*>(p2);
        if (open && open->fccType != ICTYPE_VIDEO) return 0;
        if (open) open->dwError = ICERR_OK;
        return 1;
    }
    case DRV_QUERYCONFIGURE:
        return 0;
    case ICM_GETINFO:
        return get_info(reinterpret_cast<ICINFO*>(p1), p2);
    case ICM_COMPRESS_QUERY:
        return takes(reinterpret_cast<BITMAPINFOHEADER*>(p1)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        const BITMAPINFOHEADER* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
        if (!takes(in)) return ICERR_BADFORMAT;
        if (!p2) return sizeof(BITMAPINFOHEADER);
        BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
        *out = *in;
        out->biSize = sizeof *out;
        out->biSizeImage = frame_bytes(in);
        out->biClrUsed = 0;
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        return takes(reinterpret_cast<BITMAPINFOHEADER*>(p1)) ? frame_bytes(reinterpret_cast<BITMAPINFOHEADER*>(p1)) : 0;
    case ICM_COMPRESS_BEGIN:
        return takes(reinterpret_cast<BITMAPINFOHEADER*>(p1)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS:
        return compress(reinterpret_cast<ICCOMPRESS*>(p1));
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
