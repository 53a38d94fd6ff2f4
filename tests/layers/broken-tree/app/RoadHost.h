// What the program lends the roads.
#pragma once
