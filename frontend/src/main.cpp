// tevla: the front end of the host application (started as "dialog": one
// parameter panel).
#include "frontend/tevla_ui.h"

int main(int argc, char **argv)
{
    return tevla_main(argc, argv);
}
