#include "tools/labsim/scenario.h"

#include "tools/labsim/instruments.h"

namespace labsim {

SimPort *Scenario::port(int number) const {
  for (const auto &p : ports)
    if (p->number() == number)
      return p.get();
  return nullptr;
}

std::vector<std::string> scenarioNames() { return {"station", "syringe"}; }

std::optional<Scenario> makeScenario(std::string_view name,
                                     const ModelSettings &settings) {
  Scenario s;
  s.name = std::string(name);
  auto add = [&](int number, int baud, std::unique_ptr<Device> device) {
    s.ports.push_back(
        std::make_unique<SimPort>(number, baud, std::move(device),
                                  mixSeed(settings.seed, 1000 + number)));
  };
  if (name == "station") {
    s.plant = std::make_shared<Plant>(settings);
    add(1, 9600, std::make_unique<TemperatureScanner>(s.plant, settings));
    add(3, 9600, std::make_unique<PumpController>(s.plant, settings));
    add(4, 38400, std::make_unique<FlowMeter>(s.plant, settings));
    add(7, 19200, std::make_unique<Balance>(s.plant, settings));
    add(8, 19200, std::make_unique<PressureBoard>(s.plant, settings));
    return s;
  }
  if (name == "syringe") {
    add(1, 9600, std::make_unique<StepperModule>());
    return s;
  }
  return std::nullopt;
}

} // namespace labsim
