// Polls and parsers of the five instrument links.
#include "kalvostation/Kalvora.h"

#include <QStringList>

void Kalvora::TimerADAM_Timer() {}
void Kalvora::TimerHNP_Timer() {}
void Kalvora::TimerCORI_Timer() {}
void Kalvora::TimerMassenstrom_Timer() {}
void Kalvora::TimerRampe_Timer() {}
void Kalvora::Command1_Click() {}
void Kalvora::Command2_Click() {}
void Kalvora::btn_Tara_Click() {}

void Kalvora::ParseMSC1211(const QString &) {}
void Kalvora::ParseWaage(const QString &) {}
void Kalvora::ParseADAM(const QString &) {}
void Kalvora::ParseCORI(const QString &) {}
void Kalvora::ParseHNP(const QString &) {}

bool Kalvora::HasAllMSC1211Fields(const QString &line) const {
  return line.split(QLatin1Char(';')).size() >= 6;
}
