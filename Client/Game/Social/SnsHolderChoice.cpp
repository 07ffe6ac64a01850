/*
 * Works out both sites before the mode is known, because either holder takes them when it is
 * built.
 */
#include "SnsHolderChoice.h"

#include "SnsHolder.h"
#include "SnsHolderGS.h"
#include "SnsRules.h"

std::unique_ptr<SnsHolderBase> makeSnsHolder(const DynamicProperty* settings)
{
    const SnsRules::Sites sites = SnsRules::sitesFromSettings(settings);
    if (SnsRules::usesRelay(settings)) {
        return std::make_unique<SnsHolderGS>(sites);
    }
    return std::make_unique<SnsHolder>(sites);
}
