// The starter program: what the player starts. Its own command line is not read.
#include "Starter.h"

int main()
{
    return Starter::starterMain(Starter::systemEnv());
}
