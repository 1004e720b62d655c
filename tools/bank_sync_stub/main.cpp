// bank_sync_stub FIXTURE.json [PORT]: serves the fixture on 127.0.0.1 and prints its address on the first
// line of standard output; runs until killed.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/bank_sync_stub/stub_server.hpp"

// Validates the arguments and fixture before binding, then prints the address and blocks serving;
// exit status 2 means bad input, 1 a failed bind.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: bank_sync_stub FIXTURE.json [PORT]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto fixture = corvanel::json::parse(text.str());
  if (!in || !fixture || !fixture->is_object()) {
    std::cerr << "bank_sync_stub: unreadable fixture " << argv[1] << "\n";
    return 2;
  }
  int port = 0;
  if (argc == 3) {
    const std::string p = argv[2];
    // One to five digits keep std::stoi from throwing; "0" passes and, like no argument, picks a
    // free port.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
      std::cerr << "bank_sync_stub: bad port " << p << "\n";
      return 2;
    }
    port = std::stoi(p);
  }
  corvanel::tools::BankSyncStub stub(std::move(*fixture));
  if (!stub.bind(port)) {
    std::cerr << "bank_sync_stub: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Needs bind() first, which settles the port; std::endl flushes, so a piped reader gets the
  // address before run() blocks.
  std::cout << stub.url() << std::endl;
  stub.run();
  return 0;
}
