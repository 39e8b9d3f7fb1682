// ShiyuanUpdate: installs a downloaded update after Shiyuan has quit.
// Until the launcher is complete it refuses every command line, so nothing
// is ever run on an unchecked installer.
int main(int, char**)
{
    return 2;
}
