// The link of this program places the first function by name (hot_text_probe.list, which also
// names a function no object has) and leaves the second where it falls.

extern "C" __attribute__((noinline)) int zelk_hot_text_probe_placed(int x) { return x * 3 + 1; }
extern "C" __attribute__((noinline)) int zelk_hot_text_probe_left(int x) { return x * 5 + 2; }

int main(int argc, char**) { return zelk_hot_text_probe_placed(argc) + zelk_hot_text_probe_left(argc) > 0 ? 0 : 1; }
