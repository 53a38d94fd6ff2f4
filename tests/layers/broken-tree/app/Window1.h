// The transfer controller.
#pragma once
