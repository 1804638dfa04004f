// The process floor: start-up and exit of a program that does nothing.
int main() { return 0; }
