// Whether the system's narrow file calls take a name, as the converter's do:
//   narrow_path_probe.exe NAME
// creates NAME through the C runtime's fopen (CreateFileA beneath), writes a
// byte, reads it back and removes the file. Status 0 when all of that
// worked, 1 when the name was refused.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* out = fopen(argv[1], "wb");
    if (!out) return 1;
    const bool written = fputc('x', out) == 'x';
    if (fclose(out) != 0 || !written) return 1;
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    const bool read = fgetc(in) == 'x';
    fclose(in);
    return read && remove(argv[1]) == 0 ? 0 : 1;
}
