// toml++'s implementation, compiled once into the program instead of linking its shared
// library: every user includes <toml++/toml.h> with TOML_HEADER_ONLY=0 and links this.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
