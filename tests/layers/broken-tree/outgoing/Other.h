// A header of the emission road.
#pragma once
