// corvanel-desktop: the native windows around the in-process application server.
int main() { return 0; }
