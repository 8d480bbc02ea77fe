/* A program, not a module: the loader maps it, but it has neither export. */
int main(void) { return 0; }
