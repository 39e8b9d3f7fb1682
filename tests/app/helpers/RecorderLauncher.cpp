// Stands in for the update launcher beside the test program: writes its
// working folder, its arguments, one per line, and last the data root that
// its environment names ("data-dir:" followed by SHIYUAN_DATA_DIR, empty when
// unset) to "launched.txt" in the folder it was started in.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::FILE* out = std::fopen("launched.txt", "w");
    if (!out)
        return 1;
    char folder[4096] = {};
    std::fprintf(out, "%s\n", getcwd(folder, sizeof folder) ? folder : "");
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    const char* dataRoot = std::getenv("SHIYUAN_DATA_DIR");
    std::fprintf(out, "data-dir:%s\n", dataRoot ? dataRoot : "");
    std::fclose(out);
    return 0;
}
