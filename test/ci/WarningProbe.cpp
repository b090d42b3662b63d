// A source with one warning (an unused variable), compiled with the project's options.
int warningProbe()
{
    int unused = 0;
    return 1;
}
