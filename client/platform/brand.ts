import brandRecord from "../../assets/brand.json";

export interface Brand {
  readonly name: string;
  readonly shortName: string;
  readonly domain: string;
  readonly supportContact: string;
}

export const brand: Brand = Object.freeze({ ...brandRecord });
