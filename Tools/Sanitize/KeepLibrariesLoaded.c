// Linked into every program of the sanitizer build only. Libraries stay loaded until the
// process ends, so that LeakSanitizer can name the library a leak comes from: Mesa unloads
// its GL driver (swrast_dri.so) when the last GL context goes, before the leak check runs,
// and a report from an unloaded library carries no name that a suppression could match.
int dlclose(void* handle);

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
