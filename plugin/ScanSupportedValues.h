// What the open source supports, as the page's supported-values object.
//
//   NominalRange, CapabilityValueList, SupportedValues
//
// (The request that answers the page, BackgroundGetSupportedValues, is a
// part of the scan object.)
#pragma once

#include "FB/variant.h"
#include "scanlib/twain/containers.h"

// {"min": -1000, "max": 1000, "step"}: the container's step on the nominal
// scale that Brightness and Contrast are set in. A container without a range
// (one value, or a minimum not below the maximum) has step 0.
FB::VariantMap NominalRange(CapContainer* container);
// The integer items of the capability; empty when it cannot be read.
void CapabilityValueList(int capability, FB::VariantList& list);
// The supported-values object of the open source.
FB::VariantMap SupportedValues();
