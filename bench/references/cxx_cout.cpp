// What most C++ greetings are.
#include <iostream>

int main() { std::cout << "Hello World!" << std::endl; }
