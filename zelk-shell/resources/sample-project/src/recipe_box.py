"""Recipes and their ingredients, scaled to a number of servings."""

from dataclasses import dataclass, field


@dataclass
class Ingredient:
    name: str
    amount: float
    unit: str


@dataclass
class Recipe:
    title: str
    servings: int
    ingredients: list[Ingredient] = field(default_factory=list)

    def scaled(self, servings: int) -> "Recipe":
        factor = servings / self.servings
        return Recipe(self.title, servings,
                      [Ingredient(i.name, i.amount * factor, i.unit) for i in self.ingredients])


def pancakes() -> Recipe:
    return Recipe("Pancakes", 4, [
        Ingredient("flour", 200, "g"),
        Ingredient("milk", 300, "ml"),
        Ingredient("egg", 2, ""),
    ])
