// Reads a detector-configuration file through the installed configuration API.
#include <brix/config/DetectorConfigFactory.h>

#include <iostream>

// Exit status is 2 for a wrong argument count, 1 when creating or reading the configuration
// throws, and 0 once the chip count is printed.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        auto config = RiriDetectorConfig::DetectorConfigFactory::Create();
        config->DeserializeFromFile(argv[1]);
        std::cout << "chips: " << config->GetConfig().size() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
