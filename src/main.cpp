// Placeholder until the command is wired up.
int main() { return 1; }
