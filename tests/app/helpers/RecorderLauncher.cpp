// Stands in for the update launcher beside the test program: writes its
// arguments and working folder, one per line, to "launched.txt" in the
// folder it was started in.
#include <cstdio>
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
    std::fclose(out);
    return 0;
}
