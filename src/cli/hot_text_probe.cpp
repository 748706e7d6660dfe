// The link of this program places the first function by name (hot_text_probe.list, which also
// names a function no object has) and the first table by its section (hot_text_probe.sections,
// which also names a section no object has), and leaves the second of each where it falls.

extern "C" {
// Compiled with a section for each, as the tables would be in a program built so.
extern const int zelk_hot_text_probe_table[];
extern const int zelk_hot_text_probe_other[];
const int zelk_hot_text_probe_table[] = {3, 1, 4, 1, 5, 9, 2, 6};
const int zelk_hot_text_probe_other[] = {2, 7, 1, 8, 2, 8, 1, 8};
}

extern "C" __attribute__((noinline)) int zelk_hot_text_probe_placed(int x) { return x * 3 + 1; }
extern "C" __attribute__((noinline)) int zelk_hot_text_probe_left(int x) { return x * 5 + 2; }

int main(int argc, char**) {
  // Read through volatile indices, so that both tables stay in the program.
  volatile int at = argc;
  const int sum = zelk_hot_text_probe_table[at & 7] + zelk_hot_text_probe_other[at & 7];
  return zelk_hot_text_probe_placed(argc) + zelk_hot_text_probe_left(argc) + sum > 0 ? 0 : 1;
}
