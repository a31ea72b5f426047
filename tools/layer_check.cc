// Linked with one layer's whole library and the layers below it, and never
// run: the link itself is the check that no code of the layer calls into a
// layer above it.
int main() { return 0; }
