// The AVI file library and video-compressor manager on Linux: the names,
// records and operations that the codec output calls, with the meaning they
// have on Windows. The converter's ../vfw_linux.cpp defines the operations;
// they pass each call on to this folder's codec layer over FFmpeg's
// libraries, which gives them that meaning.
//
// Records keep the Windows member order and widths (DWORD and LONG are 32
// bits, WORD 16), so code written against them reads the same on both.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef int32_t HRESULT;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char16_t WCHAR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LRESULT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Class identifiers name handler implementations on Windows; the layer has
// one implementation and takes only null.
struct GUID;
typedef GUID CLSID;
typedef const CLSID* LPCLSID;

#define mmioFOURCC(c0, c1, c2, c3)                                              \
    (static_cast<DWORD>(static_cast<uint8_t>(c0)) |                             \
     (static_cast<DWORD>(static_cast<uint8_t>(c1)) << 8) |                      \
     (static_cast<DWORD>(static_cast<uint8_t>(c2)) << 16) |                     \
     (static_cast<DWORD>(static_cast<uint8_t>(c3)) << 24))

#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')
// Uncompressed frames, as given.
#define comptypeDIB mmioFOURCC('D', 'I', 'B', ' ')
// The layer lists its code of uncompressed frames among its codecs.
constexpr bool MANAGER_LISTS_UNCOMPRESSED = true;

// File open modes.
#define OF_WRITE 0x0001
#define OF_CREATE 0x1000

// AVICOMPRESSOPTIONS.dwFlags: dwKeyFrameEvery is to be honoured.
#define AVICOMPRESSF_KEYFRAMES 0x00000004

#define BI_RGB 0
#define WAVE_FORMAT_PCM 1

// The largest file the library writes, 0 for none: the layer goes on past
// 1 GiB in RIFFs of OpenDML.
constexpr int64_t AVI_LIBRARY_FILE_LIMIT = 0;

// Whether a finished file may end in zero bytes after its last RIFF: the
// layer cuts the room it claimed ahead back off when it closes the file, so
// zeros there are room whose cut failed.
constexpr bool AVI_LIBRARY_LEAVES_ZEROS = false;

// Results: 0 is success, anything else a failure. The failure values are
// the layer's own; callers only tell them from AVIERR_OK, and
// AVIERR_COMPRESSOR, which the layer never returns, from the others.
#define AVIERR_OK 0
#define AVIERR_UNSUPPORTED static_cast<HRESULT>(0x80044065)
#define AVIERR_BADFORMAT static_cast<HRESULT>(0x80044066)
#define AVIERR_MEMORY static_cast<HRESULT>(0x80044067)
#define AVIERR_BADPARAM static_cast<HRESULT>(0x8004406A)
#define AVIERR_FILEWRITE static_cast<HRESULT>(0x8004406E)
#define AVIERR_FILEOPEN static_cast<HRESULT>(0x8004406F)
#define AVIERR_COMPRESSOR static_cast<HRESULT>(0x80044070)
#define AVIERR_NOCOMPRESSOR static_cast<HRESULT>(0x80044071)

struct RECT {
    LONG left, top, right, bottom;
};

// A stream's description: what it holds (fccType), its time base (dwRate /
// dwScale samples a second), and its frame for video.
struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

// What a compressing stream does: the compressor's code (fccHandler), the
// longest distance between key frames, quality and data rate.
struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

// A picture's format: a positive biHeight means the rows run bottom-up.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

// A sound format, 18 bytes without padding as it is stored.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)

// Compressors, and what they are opened for.
#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')
#define ICMODE_COMPRESS 1

// Messages to a compressor, and their results.
#define ICM_USER 0x4000
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
#define ICERR_OK 0
#define ICERR_UNSUPPORTED (-1)
#define ICERR_BADFORMAT (-2)

// What the compressor manager tells about one installed compressor.
struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};

struct IAVIFile;
struct IAVIStream;
struct ICOMPRESSOR;
typedef ICOMPRESSOR* HIC;
typedef IAVIFile* PAVIFILE;
typedef IAVIStream* PAVISTREAM;

// The operations, as vfw_operations.def lists them.
#define VFW_OPERATION(result, name, field, parameters, arguments, absent) result name parameters;
#include "vfw_operations.def"
#undef VFW_OPERATION

#define ICCompressQuery(hic, lpbiInput, lpbiOutput)                            \
    ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(lpbiInput), \
                  reinterpret_cast<DWORD_PTR>(lpbiOutput))
