#pragma once
// The instruments of one set-up, each on the port number the programs use.

#include "tools/labsim/plant.h"
#include "tools/labsim/simport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace labsim {

struct Scenario {
  std::string name;
  std::shared_ptr<Plant> plant; // empty where no instrument needs one
  std::vector<std::unique_ptr<SimPort>> ports; // by port number

  SimPort *port(int number) const;
};

// "station": the reactor station's five instruments (COM1 temperature
// scanner 9600, COM3 pump 9600, COM4 flow meter 38400, COM7 balance 19200,
// COM8 pressure board 19200). "syringe": the stepper module on COM1, 9600.
std::optional<Scenario> makeScenario(std::string_view name,
                                     const ModelSettings &settings);
std::vector<std::string> scenarioNames();

} // namespace labsim
