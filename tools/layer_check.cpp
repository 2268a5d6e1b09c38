// A program of nothing, linked with one layer's library whole and the
// layers below it only: a call from that layer into one above it is then a
// symbol the link cannot find, and the build fails.
int main() { return 0; }
